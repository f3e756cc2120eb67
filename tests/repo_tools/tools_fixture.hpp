#pragma once
// A clean machine for each tool test: a temporary home and data folder, and an empty /opt
// (a private tmpfs) where the catalogue's detect paths point.
#include <string>

#include "fixture.hpp"
#include "repo_downloads/catalog.hpp"

namespace vexa::test {

inline fs::path detect_path(std::string_view id, std::size_t index = 0) {
  auto item = repo::find_catalog_item(id);
  if (!item || item->detectPaths.size() <= index) std::abort();
  return item->detectPaths[index];
}

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_opt(); }
  void TearDown() override { clear_opt(); }

  fs::path data() const { return home_ / "data"; }
  fs::path addons() const { return data() / "Vexa Studio" / "addons"; }
  fs::path runtime() const { return data() / "Vexa Studio" / "runtime"; }

  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv data_env_{"XDG_DATA_HOME", data().string()};
};

// A catt checkout laid out as given; every part is optional so a case can leave one out.
struct CattLayout {
  std::string python = ".venv/bin/python";
  std::string model = "models/best_eo_mlm_ns_epoch_193.pt";
  std::string sources = "";  // folder of tashkeel_tokenizer.py and eo_pl.py, relative
};

inline void make_catt(const fs::path& folder, const CattLayout& layout,
                      std::string_view python_text = "#!/bin/sh\nexit 0\n") {
  if (!layout.python.empty()) write_file(folder / layout.python, python_text, true);
  if (!layout.model.empty()) write_file(folder / layout.model, "weights");
  fs::path src = layout.sources.empty() ? folder : folder / layout.sources;
  write_file(src / "tashkeel_tokenizer.py", "");
  write_file(src / "eo_pl.py", "");
}

}  // namespace vexa::test
