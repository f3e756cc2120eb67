// A broken configuration must stop the generator (and so the build) with a message naming the
// problem. Each case edits a copy of the real file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "../support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::string g_generator;

using vexa::test::read_file;

class BrokenConf : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* src = std::getenv("VEXA_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    fs::create_directories(dir_ / "dist");
    fs::copy(fs::path(src) / "desktop-shell/icons", dir_ / "icons");
    std::ofstream(dir_ / "dist/index.html") << "<p>";
    original_ = read_file(fs::path(src) / "desktop-shell/vexa-studio.conf.json");
  }

  struct Run {
    int status;
    std::string errors;
  };

  Run generate(const std::string& text) {
    std::ofstream(dir_ / "conf.json", std::ios::binary | std::ios::trunc) << text;
    const auto err = dir_ / "stderr.txt";
    std::string cmd = "'" + g_generator + "' --conf '" + (dir_ / "conf.json").string() + "' --check 2>'" + err.string() + "'";
    int status = std::system(cmd.c_str());
    return {status, read_file(err)};
  }

  // The real file with its front-end folder pointed at the copy's own.
  ordered_json base() {
    auto doc = ordered_json::parse(original_);
    doc["build"]["frontendDist"] = (dir_ / "dist").string();
    return doc;
  }

  vexa::test::TempDir dir_{"vexa-conf"};
  std::string original_;
};

ordered_json& set_named(ordered_json& sets, std::string_view id) {
  for (auto& s : sets)
    if (s["identifier"] == id) return s;
  throw std::runtime_error("no set " + std::string(id));
}

TEST_F(BrokenConf, TheRealFileWithItsOwnFolderPasses) {
  auto run = generate(base().dump(2));
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
}

TEST_F(BrokenConf, EachProblemFailsWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> edit;
    const char* message;
  };
  const Case cases[] = {
      {"unknown command", [](auto& d) { set_named(d["permissions"], "workspace-access")["allow"].push_back("workspace_explode"); },
       "unknown command \"workspace_explode\""},
      {"command in two sets", [](auto& d) { set_named(d["permissions"], "export-access")["allow"].push_back("engine_url"); },
       "command \"engine_url\" is in both \"export-access\" and \"workspace-access\""},
      {"missing set",
       [](auto& d) {
         auto& sets = d["permissions"];
         for (auto it = sets.begin(); it != sets.end(); ++it)
           if ((*it)["identifier"] == "repo-tools-access") {
             sets.erase(it);
             break;
           }
       },
       "unknown permission \"repo-tools-access\""},
      {"command in no set", [](auto& d) { set_named(d["permissions"], "export-access")["allow"] = {"export_dir_resolve"}; },
       "command \"export_write_file\" is in no set"},
      {"two-part version", [](auto& d) { d["version"] = "0.6"; }, "\"0.6\" is not a semantic version"},
      {"leading zero", [](auto& d) { d["version"] = "0.06.61"; }, "is not a semantic version"},
      {"empty pre-release", [](auto& d) { d["version"] = "0.6.61-"; }, "is not a semantic version"},
      {"version as number", [](auto& d) { d["version"] = 0.6; }, "$.version: must be a string"},
      {"no window main", [](auto& d) { d["app"]["windows"][0]["label"] = "primary"; }, "no window is labelled \"main\""},
      {"dev address", [](auto& d) { d["build"]["devUrl"] = "localhost:5173"; }, "$.build.devUrl"},
      {"dev address port", [](auto& d) { d["build"]["devUrl"] = "http://localhost:99999/"; }, "$.build.devUrl"},
      {"plain-http feed", [](auto& d) { d["plugins"]["updater"]["endpoints"][0] = "http://vexastudio.app/updates/latest.json"; },
       "is not an https address"},
      {"cut public key", [](auto& d) { d["plugins"]["updater"]["pubkey"] = "dW50cnVzdGVkIGNvbW1lbnQ="; }, "minisign"},
      {"identifier shape", [](auto& d) { d["identifier"] = "com.example.app"; }, "\"vexastudio\" in the middle"},
      {"unknown setting", [](auto& d) { d["app"]["windows"][0]["widht"] = 10; }, "$.app.windows[0].widht: unknown setting"},
      {"minimum above size", [](auto& d) { d["app"]["windows"][0]["minWidth"] = 2000; }, "minimum size is larger"},
      {"policy switched on", [](auto& d) { d["app"]["security"]["csp"] = "default-src 'self'"; }, "$.app.security.csp"},
      {"denied commands", [](auto& d) { set_named(d["permissions"], "export-access")["deny"].push_back("engine_url"); },
       "denied commands are not supported"},
      {"window pattern", [](auto& d) { d["capabilities"][0]["windows"][0] = "*"; }, "is a pattern"},
      {"unknown framework permission", [](auto& d) { d["capabilities"][0]["permissions"].push_back("core:window:allow-everything"); },
       "unknown permission \"core:window:allow-everything\""},
      {"remote origin", [](auto& d) { d["capabilities"][0]["origin"] = "remote"; }, "$.capabilities[0].origin"},
      {"set name", [](auto& d) { set_named(d["permissions"], "export-access")["identifier"] = "export"; },
       "must be kebab-case and end in \"-access\""},
      {"missing icon", [](auto& d) { d["bundle"]["icons"][3] = "icons/none.png"; }, "is not a PNG file"},
      {"missing front end", [](auto& d) { d["build"]["frontendDist"] = "/nonexistent/dist"; }, "is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = base();
    c.edit(doc);
    auto run = generate(doc.dump(2));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
  }
}

TEST_F(BrokenConf, TextProblems) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"productName\": \"Vexa Studio\", \"productName\": \"Other\"}", "given twice"},
      {"{\"productName\": ", "is not valid JSON"},
      {"[]", "$: must be an object"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto run = generate(text);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find(message), std::string::npos) << run.errors;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: test_config_invalid <path of vexa-configgen>\n");
    return 2;
  }
  g_generator = argv[1];
  return RUN_ALL_TESTS();
}
