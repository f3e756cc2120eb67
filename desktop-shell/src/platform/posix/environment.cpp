#include "platform/environment.hpp"

#include <stdlib.h>

#include <mutex>
#include <optional>
#include <string_view>

extern char** environ;

namespace vexa::platform {
namespace {

struct Original {
  std::string name;
  std::optional<std::string> value;  // none: the variable was not set
};

std::mutex g_mutex;
std::vector<Original> g_originals;

}  // namespace

void set_for_library_helpers(const std::string& name, const std::string& value) {
  std::lock_guard lock(g_mutex);
  bool known = false;
  for (const auto& o : g_originals) known = known || o.name == name;
  if (!known) {
    const char* before = ::getenv(name.c_str());
    g_originals.push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> child_environment() {
  std::lock_guard lock(g_mutex);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const Original* original = nullptr;
    for (const auto& o : g_originals) {
      if (entry.size() > o.name.size() && entry.starts_with(o.name) && entry[o.name.size()] == '=') original = &o;
    }
    if (!original) {
      env.emplace_back(entry);
    } else if (original->value) {
      env.push_back(original->name + "=" + *original->value);
    }
  }
  return env;
}

}  // namespace vexa::platform
