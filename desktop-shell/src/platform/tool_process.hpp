#pragma once
// An outside tool run as a child process with piped output, watched under a deadline.
// The tool gets a process group of its own, so ending it at the deadline also ends whatever
// it started itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vexa::platform {

enum class ToolInput { null_device, pipe };

struct ToolStart {
  std::filesystem::path program;
  std::vector<std::string> args;           // without the program itself
  std::filesystem::path working_dir = {};  // empty: the shell's own
  ToolInput input = ToolInput::null_device;
};

// How much of each output stream is kept: the tools answer in a line or two, and a tool that
// floods its output must not take the shell's memory with it. Beyond this the pipe is still
// drained, so the tool never stalls, but the bytes are dropped.
inline constexpr std::size_t kToolStreamKept = 4u << 20;

// What a tool that ended left behind: the first kToolStreamKept bytes of each stream.
struct ToolOutput {
  std::string out;
  std::string err;
  std::uint32_t exit_code = 0;
};

struct ToolWatch {
  std::chrono::milliseconds limit;
  std::chrono::milliseconds interval = std::chrono::milliseconds(50);
};

class ToolProcess {
 public:
  // Starts the program with the shell's environment; standard output and standard error are
  // pipes. Fails with the system's error text.
  static Result<ToolProcess> start(const ToolStart& start);

  ToolProcess(ToolProcess&& other) noexcept;
  ToolProcess& operator=(ToolProcess&&) = delete;
  ToolProcess(const ToolProcess&) = delete;
  // A process never watched to its end is killed and reaped; one abandoned after a failed input
  // write is left running and reaped by a background thread once it ends.
  ~ToolProcess();

  int pid() const { return pid_; }

  // Bytes for the tool's standard input (ToolInput::pipe), written while the tool runs and
  // followed by closing the pipe.
  void send_input(std::string bytes);

  // Waits for the tool to end, checking every `interval` and reading its pipes meanwhile, so a
  // tool with more output than a pipe holds never stalls. At the deadline the whole process
  // group is killed and reaped: "timeout"; the same at once when the shell starts to exit:
  // "cancelled". A failed input write closes the pipe and fails with
  // the system's text, leaving the tool to end by itself.
  Result<ToolOutput> wait(const ToolWatch& watch);

 private:
  ToolProcess() = default;
  void kill_and_reap() noexcept;
  void close_fd(int& fd) noexcept;
  void close_all() noexcept;

  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
  bool abandoned_ = false;
  std::string input_;
  std::size_t input_sent_ = 0;
};

}  // namespace vexa::platform
