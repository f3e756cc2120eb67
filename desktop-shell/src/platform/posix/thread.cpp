#include "platform/thread.hpp"

#include <new>
#include <system_error>
#include <thread>

namespace vexa::platform {

Result<void> start_detached_thread(std::function<void()> body) noexcept {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  } catch (const std::bad_alloc&) {
    return fail(std::make_error_code(std::errc::not_enough_memory).message());
  }
}

}  // namespace vexa::platform
