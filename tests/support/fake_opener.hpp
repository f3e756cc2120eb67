#pragma once
// A stand-in xdg-open first on PATH that records the folder it was asked to open.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "test_files.hpp"

namespace vexa::test {

class FakeOpener {
 public:
  // The program goes in dir/bin, its record in dir/opened.
  explicit FakeOpener(const std::filesystem::path& dir) : bin_(dir / "bin"), log_(dir / "opened") {
    // The product does not wait for the opener: the record appears whole (rename) or not at all.
    write_file(bin_ / "xdg-open",
               "#!/bin/sh\nprintf '%s' \"$1\" > \"" + log_.string() + ".tmp\"\nmv \"" + log_.string() + ".tmp\" \"" +
                   log_.string() + "\"\n",
               true);
  }
  const std::filesystem::path& bin() const { return bin_; }

  // What the last call opened (empty if nothing within a minute); the record is cleared for the next.
  std::string opened() {
    for (int i = 0; i < 3000 && !std::filesystem::exists(log_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string text = read_file(log_);
    std::error_code ec;
    std::filesystem::remove(log_, ec);
    return text;
  }

 private:
  std::filesystem::path bin_;
  std::filesystem::path log_;
  ScopedEnv path_{"PATH", bin_.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
};

}  // namespace vexa::test
