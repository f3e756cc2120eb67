// The built-in helper script run for real by the system's Python against a checkout whose
// modules are small stand-ins, and the whole command path through such a checkout.
#include <nlohmann/json.hpp>

#include "repo_tools/tashkeel.hpp"
#include "repo_tools/tool_runner.hpp"
#include "tools_fixture.hpp"

namespace vexa::repo_tools {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

constexpr char kPython[] = "/usr/bin/python3";

// Behaviour switches read from files in the checkout root (the helper's working folder).
constexpr char kEoPl[] = R"src(import json, os

class TashkeelModel:
    def __init__(self, tokenizer, **kwargs):
        self.record = {"tokenizer": type(tokenizer).__name__, "kwargs": kwargs}

    def load_state_dict(self, state):
        if os.path.exists("bad-weights"):
            raise RuntimeError("cannot load")
        self.record["state"] = state

    def eval(self):
        self.record["eval"] = True
        return self

    def do_tashkeel_batch(self, texts, batch_size, verbose):
        self.record.update(texts=texts, batch_size=batch_size, verbose=verbose,
                           cwd=os.getcwd(), cuda=os.environ.get("CUDA_VISIBLE_DEVICES"))
        with open("record.json", "w", encoding="utf-8") as f:
            json.dump(self.record, f, ensure_ascii=False)
        shape = open("shape").read() if os.path.exists("shape") else "list"
        marked = texts[0] + "\u064e"
        return {"list": [marked], "tuple": (marked, "x"), "empty": [], "text": "plain " + marked}[shape]
)src";

constexpr char kTorch[] = R"src(def load(path, map_location=None):
    return {"path": path, "map_location": map_location}
)src";

constexpr char kTokenizer[] = "class TashkeelTokenizer:\n    pass\n";

constexpr char kUtils[] = R"src(def remove_non_arabic(text):
    return "".join(c for c in text if "\u0600" <= c <= "\u06ff" or c == " ")
)src";

class HelperScript : public test::ToolsTest {
 protected:
  void SetUp() override {
    test::ToolsTest::SetUp();
    root_ = home_ / "catt";
    fs::remove_all(root_);
    write_file(root_ / "eo_pl.py", kEoPl);
    write_file(root_ / "torch.py", kTorch);
    write_file(root_ / "tashkeel_tokenizer.py", kTokenizer);
    write_file(root_ / "utils.py", kUtils);
    write_file(root_ / "models/best_eo_mlm_ns_epoch_193.pt", "weights");
    fs::create_directories(runtime());
    helper_ = *ensure_helper_script(runtime());
  }

  struct Run {
    std::string out, err;
    std::uint32_t exit_code;
  };
  Run run(std::vector<std::string> args, std::string input) {
    args.insert(args.begin(), helper_.string());
    auto p = platform::ToolProcess::start(
        {.program = kPython, .args = args, .working_dir = home_.path(), .input = platform::ToolInput::pipe});
    EXPECT_TRUE(p);
    p->send_input(std::move(input));
    auto out = run_tool_with_deadline(std::move(*p), 60s);
    EXPECT_TRUE(out) << out.error();
    return {out->out, out->err, out->exit_code};
  }
  Run run(std::string input) { return run({"--catt-root", root_.string()}, std::move(input)); }

  fs::path root_;
  fs::path helper_;
};

TEST_F(HelperScript, OutputsForEachCode) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::uint32_t exit_code;
  };
  const std::vector<std::string> normal = {"--catt-root", root_.string()};
  const Case cases[] = {
      {"root is not a folder", [] {}, {"--catt-root", (home_ / "absent").string()}, "نص",
       "{\"ok\": false, \"code\": \"not_found\"}\n", 1},
      {"root is a file", [&] { write_file(home_ / "file", ""); }, {"--catt-root", (home_ / "file").string()}, "نص",
       "{\"ok\": false, \"code\": \"not_found\"}\n", 1},
      {"blank input", [&] { fs::remove(root_ / "torch.py"); }, normal, " \n\t",
       "{\"ok\": true, \"text\": \"\", \"model\": \"eo\"}\n", 0},
      {"tensor library missing", [&] { fs::remove(root_ / "torch.py"); }, normal, "نص",
       "{\"ok\": false, \"code\": \"no_python\"}\n", 1},
      {"checkout module broken", [&] { write_file(root_ / "utils.py", "raise ValueError('x')\n"); }, normal, "نص",
       "{\"ok\": false, \"code\": \"no_python\"}\n", 1},
      {"model file missing", [&] { fs::remove(root_ / "models/best_eo_mlm_ns_epoch_193.pt"); }, normal, "نص",
       "{\"ok\": false, \"code\": \"no_model\"}\n", 1},
      {"model option names another file", [&] { fs::remove(root_ / "models/best_eo_mlm_ns_epoch_193.pt"); },
       {"--catt-root", root_.string(), "--model", "other.pt"}, "نص",
       "{\"ok\": false, \"code\": \"no_model\"}\n", 1},
      {"weights fail to load", [&] { write_file(root_ / "bad-weights", ""); }, normal, "نص",
       "{\"ok\": false, \"code\": \"failed\"}\n", 1},
      {"no Arabic letters: the input comes back as read", [] {}, normal, "hello\n",
       "{\"ok\": true, \"text\": \"hello\\n\", \"model\": \"eo\"}\n", 0},
      {"diacritised text, not escaped", [] {}, normal, "نص",
       "{\"ok\": true, \"text\": \"نصَ\", \"model\": \"eo\"}\n", 0},
      {"tuple answer: its first element", [&] { write_file(root_ / "shape", "tuple"); }, normal, "نص",
       "{\"ok\": true, \"text\": \"نصَ\", \"model\": \"eo\"}\n", 0},
      {"empty answer: the value as text", [&] { write_file(root_ / "shape", "empty"); }, normal, "نص",
       "{\"ok\": true, \"text\": \"[]\", \"model\": \"eo\"}\n", 0},
      {"text answer: the value as text", [&] { write_file(root_ / "shape", "text"); }, normal, "نص",
       "{\"ok\": true, \"text\": \"plain نصَ\", \"model\": \"eo\"}\n", 0},
      {"home-folder mark expanded", [] {}, {"--catt-root", "~/catt"}, "نص",
       "{\"ok\": true, \"text\": \"نصَ\", \"model\": \"eo\"}\n", 0},
      {"no help option", [] {}, {"--catt-root", root_.string(), "--help"}, "نص", "", 2},
      {"root option required", [] {}, {}, "نص", "", 2},
  };
  for (const auto& c : cases) {
    SetUp();
    c.setup();
    auto r = run(c.args, c.input);
    EXPECT_EQ(r.out, c.out) << c.name << "\n" << r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    if (c.out.empty()) {
      EXPECT_FALSE(r.err.empty()) << c.name;
    }
  }
}

TEST_F(HelperScript, DrivesTheModelAsDocumented) {
  auto r = run("  نص abc عربي!  ");
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  auto record = nlohmann::json::parse(read_file(root_ / "record.json"));
  EXPECT_EQ(record["tokenizer"], "TashkeelTokenizer");
  EXPECT_EQ(record["kwargs"], nlohmann::json::parse(R"({"max_seq_len":1024,"n_layers":6,"learnable_pos_emb":false})"));
  EXPECT_EQ(record["state"]["path"], fs::canonical(root_ / "models/best_eo_mlm_ns_epoch_193.pt").string());
  EXPECT_EQ(record["state"]["map_location"], "cpu");
  EXPECT_EQ(record["eval"], true);
  EXPECT_EQ(record["texts"], nlohmann::json::array({"  نص  عربي  "}));
  EXPECT_EQ(record["batch_size"], 1);
  EXPECT_EQ(record["verbose"], false);
  EXPECT_EQ(record["cwd"], fs::canonical(root_).string());
  EXPECT_EQ(record["cuda"], "");
}

// The command end to end: the checkout's interpreter is the system Python itself.
TEST_F(HelperScript, CommandThroughARealInterpreter) {
  const fs::path catt = test::detect_path("catt");
  fs::create_directories(catt / ".venv/bin");
  fs::create_symlink(kPython, catt / ".venv/bin/python");
  for (auto name : {"eo_pl.py", "torch.py", "tashkeel_tokenizer.py", "utils.py"}) {
    fs::copy_file(root_ / name, catt / name);
  }
  write_file(catt / "models/best_eo_mlm_ns_epoch_193.pt", "weights");
  fs::remove_all(runtime());

  EXPECT_EQ(repo_tools_tashkeel("\n مرحبا \n"), R"({"ok":true,"code":"ok","text":"مرحباَ","model":"eo"})");
  EXPECT_EQ(read_file(runtime() / "catt_tashkeel_cli.py"), read_file(helper_));
  write_file(catt / "bad-weights", "");
  EXPECT_EQ(repo_tools_tashkeel("مرحبا"), R"({"ok":false,"code":"failed"})");
  fs::remove(catt / "torch.py");
  EXPECT_EQ(repo_tools_tashkeel("مرحبا"), R"({"ok":false,"code":"no_python"})");
}

}  // namespace
}  // namespace vexa::repo_tools
