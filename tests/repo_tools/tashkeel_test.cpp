// The diacritisation command: limits, reply and error rules, arguments and the helper file.
// The checkout's interpreter is a shell stand-in that records what it got and prints a canned
// answer, so every reply rule can be driven exactly.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "repo_tools/helper_script.hpp"
#include "repo_tools/tashkeel.hpp"
#include "tools_fixture.hpp"

namespace vexa::repo_tools {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

constexpr char kStandIn[] = R"src(#!/bin/sh
here="$(dirname "$0")/../.."
printf '%s\n' "$@" > "$here/record-args"
pwd > "$here/record-cwd"
cat > "$here/record-stdin"
cat "$here/reply"
exit "$(cat "$here/exit")"
)src";

class Tashkeel : public test::ToolsTest {
 protected:
  void install(std::string_view reply, int exit_code = 0) {
    test::make_catt(catt(), {}, kStandIn);
    answer(reply, exit_code);
  }
  void answer(std::string_view reply, int exit_code = 0) {
    write_file(catt() / "reply", reply);
    write_file(catt() / "exit", std::to_string(exit_code));
    fs::remove(catt() / "record-stdin");
  }
  fs::path catt() const { return test::detect_path("catt"); }
  bool tool_ran() const { return fs::exists(catt() / "record-stdin"); }
};

std::string arabic(std::size_t letters) {
  std::string s;
  for (std::size_t i = 0; i < letters; ++i) s += "\xd8\xa8";  // U+0628
  return s;
}

TEST_F(Tashkeel, HelperRepliesTable) {
  install("");
  struct Case {
    std::string printed;
    int exit_code;
    Reply expected;
  };
  const Case cases[] = {
      {R"({"ok": false, "code": "no_model"})" "\n", 1, R"({"ok":false,"code":"no_model"})"},
      {R"({"ok": false, "code": "no_python"})" "\n", 1, R"({"ok":false,"code":"no_python"})"},
      {R"({"ok": false, "code": "not_found"})", 1, R"({"ok":false,"code":"not_found"})"},
      {R"({"ok": false, "code": "something_new"})", 1, R"({"ok":false,"code":"something_new"})"},
      {R"({"ok": true})", 0, R"({"ok":true,"code":"ok","text":"","model":"eo"})"},
      {R"({"ok": true, "text": "نَص", "model": "other"})", 0,
       R"({"ok":true,"code":"ok","text":"نَص","model":"eo"})"},
      // A failing exit code does not matter once a successful object was printed.
      {R"({"ok": true, "text": "نص"})" "\n", 1, R"({"ok":true,"code":"ok","text":"نص","model":"eo"})"},
      {R"({"ok": true, "text": 5})", 0, R"({"ok":true,"code":"ok","text":"","model":"eo"})"},
      {"\n  {\"ok\": true, \"text\": \"a\xff\"}  \n", 0,
       R"({"ok":true,"code":"ok","text":"a)" "\xef\xbf\xbd" R"(","model":"eo"})"},
      {R"({"ok": "true"})", 0, R"({"ok":false,"code":"failed"})"},
      {R"({"ok": false})", 1, R"({"ok":false,"code":"failed"})"},
      {R"({"ok": false, "code": 7})", 1, R"({"ok":false,"code":"failed"})"},
      {"[true]", 0, R"({"ok":false,"code":"failed"})"},
      {"\"ok\"", 0, R"({"ok":false,"code":"failed"})"},
      {"", 0, R"({"ok":false,"code":"failed"})"},
      {" \n\t\n", 1, R"({"ok":false,"code":"failed"})"},
      {"loading model...\n{\"ok\": true}\n", 0, fail("failed")},
      {"{\"ok\": true} {\"ok\": true}", 0, fail("failed")},
      {"{\"ok\": tru", 0, fail("failed")},
  };
  for (const auto& c : cases) {
    answer(c.printed, c.exit_code);
    EXPECT_EQ(repo_tools_tashkeel("نص"), c.expected) << c.printed;
  }
}

TEST_F(Tashkeel, ArgumentsFolderAndInput) {
  install(R"({"ok": true})");
  ASSERT_TRUE(repo_tools_tashkeel(" \n\xe3\x80\x80نص عربي\xc2\xa0\t"));
  EXPECT_EQ(read_file(catt() / "record-stdin"), "نص عربي");
  EXPECT_EQ(read_file(catt() / "record-args"),
            (runtime() / "catt_tashkeel_cli.py").string() + "\n--catt-root\n" + catt().string() + "\n");
  EXPECT_EQ(read_file(catt() / "record-cwd"), catt().string() + "\n");
}

TEST_F(Tashkeel, LimitsComeBeforeTheToolIsLookedFor) {
  // No checkout installed at all.
  EXPECT_EQ(repo_tools_tashkeel(" \n\t \r\n"), R"({"ok":true,"code":"ok","text":"","model":"eo"})");
  EXPECT_EQ(repo_tools_tashkeel(""), R"({"ok":true,"code":"ok","text":"","model":"eo"})");
  EXPECT_EQ(repo_tools_tashkeel(arabic(4001)), R"({"ok":false,"code":"too_long"})");
  EXPECT_EQ(repo_tools_tashkeel(arabic(4000)), R"({"ok":false,"code":"missing"})");
  EXPECT_EQ(repo_tools_tashkeel("نص"), R"({"ok":false,"code":"missing"})");
}

TEST_F(Tashkeel, LimitCountsCodePointsAfterTrimming) {
  install(R"({"ok": true})");
  EXPECT_EQ(repo_tools_tashkeel("  \n" + arabic(4000) + " \n"), R"({"ok":true,"code":"ok","text":"","model":"eo"})");
  EXPECT_EQ(read_file(catt() / "record-stdin"), arabic(4000));
  answer(R"({"ok": true})");
  EXPECT_EQ(repo_tools_tashkeel(arabic(4000) + "x"), R"({"ok":false,"code":"too_long"})");
  EXPECT_FALSE(tool_ran());
}

TEST_F(Tashkeel, MachineryFailuresAreErrorTexts) {
  install(R"({"ok": true})");
  {
    test::ScopedEnv no_home("HOME", std::nullopt);
    test::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(repo_tools_tashkeel("نص"), fail("no_localappdata"));
  }
  {
    write_file(home_ / "plainfile", "x");
    test::ScopedEnv data_is_file("XDG_DATA_HOME", (home_ / "plainfile").string());
    EXPECT_EQ(repo_tools_tashkeel("نص"), fail("Not a directory"));
  }
  {
    fs::create_directories(runtime() / "catt_tashkeel_cli.py");
    EXPECT_EQ(repo_tools_tashkeel("نص"), fail("Is a directory"));
    fs::remove_all(runtime());
  }
  EXPECT_FALSE(tool_ran());
  fs::permissions(catt() / ".venv/bin/python", fs::perms(0644));
  EXPECT_EQ(repo_tools_tashkeel("نص"), fail("no_python"));
}

// The helper would run for ten minutes: only the deadline can end it here.
TEST_F(Tashkeel, SlowHelperIsEndedAtTheDeadline) {
  test::make_catt(catt(), {}, "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 600\n");
  EXPECT_EQ(repo_tools_tashkeel("نص", {.deadline = 400ms}), fail("timeout"));
  auto pid = test::read_pid(catt() / ".venv/bin/pid");
  ASSERT_TRUE(pid);
  EXPECT_TRUE(test::process_gone(*pid));
}

TEST_F(Tashkeel, HelperFileMatchesTheShippedScript) {
  install(R"({"ok": true})");
  ASSERT_TRUE(repo_tools_tashkeel("نص"));
  const char* source = std::getenv("VEXA_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::string shipped = read_file(fs::path(source) / "desktop-shell/src/repo_tools/catt_tashkeel_cli.py");
  ASSERT_FALSE(shipped.empty());
  EXPECT_EQ(tashkeel_helper_script(), shipped);
  EXPECT_EQ(read_file(runtime() / "catt_tashkeel_cli.py"), shipped);
}

TEST_F(Tashkeel, HelperFileIsWrittenOnlyWhenItDiffers) {
  fs::create_directories(runtime());
  const fs::path helper = runtime() / kTashkeelHelperName;
  auto stat_of = [&] {
    struct stat st {};
    ::stat(helper.c_str(), &st);
    return st;
  };
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);

  write_file(helper, tashkeel_helper_script());
  fs::last_write_time(helper, old_time);
  auto before = stat_of();
  ASSERT_EQ(ensure_helper_script(runtime()), helper);
  auto after = stat_of();
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  std::string changed(tashkeel_helper_script());
  changed.back() = static_cast<char>(changed.back() ^ 1);
  for (const std::string& stale : {changed, changed.substr(1), std::string(tashkeel_helper_script()) + " "}) {
    write_file(helper, stale);
    fs::last_write_time(helper, old_time);
    ASSERT_EQ(ensure_helper_script(runtime()), helper);
    EXPECT_EQ(read_file(helper), tashkeel_helper_script());
    EXPECT_NE(stat_of().st_mtim.tv_sec, before.st_mtim.tv_sec);
  }
  fs::remove(helper);
  ASSERT_EQ(ensure_helper_script(runtime()), helper);
  EXPECT_EQ(read_file(helper), tashkeel_helper_script());
}

}  // namespace
}  // namespace vexa::repo_tools
