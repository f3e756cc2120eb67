#pragma once
// A private HOME and XDG_DATA_HOME under a fresh temporary folder, so no test touches the real
// profile; both are restored afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vexa::testing {

namespace fs = std::filesystem;

class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedEnv() {
    if (value_) ::setenv(name_, value_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vexa-ws-XXXXXX").native();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    tmp = fs::canonical(pattern);
    home = tmp / "home";
    data = tmp / "data";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(tmp, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(tmp, ec);
  }

  fs::path config() const { return data / "VexaStudio" / "workspace.json"; }
  fs::path default_folder() const { return home / "Documents" / "Vexa Studio" / "Projects"; }
  fs::path exports_folder() const { return home / "Documents" / "Vexa Studio" / "Exports"; }
  static std::string config_bytes(std::string_view json_string) {
    return "{\n  \"path\": " + std::string(json_string) + "\n}";
  }

  SavedEnv saved_home_{"HOME"};
  SavedEnv saved_data_{"XDG_DATA_HOME"};
  fs::path tmp, home, data;
};

}  // namespace vexa::testing
