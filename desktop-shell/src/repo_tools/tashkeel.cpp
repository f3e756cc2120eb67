#include "repo_tools/tashkeel.hpp"

#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "repo_tools/helper_script.hpp"
#include "repo_tools/tool_detect.hpp"
#include "repo_tools/tool_runner.hpp"
#include "common/unicode.hpp"

namespace vexa::repo_tools {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

std::string reply_text(const ordered_json& reply) {
  return reply.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string success(std::string text) {
  ordered_json reply;
  reply["ok"] = true;
  reply["code"] = "ok";
  reply["text"] = std::move(text);
  reply["model"] = "eo";
  return reply_text(reply);
}

// What the helper printed, turned into the page's reply.
Reply read_helper_answer(std::string_view stdout_bytes) {
  std::string decoded = unicode::lossy_utf8(stdout_bytes);
  std::string_view body = unicode::trim_white_space(decoded);
  if (body.empty()) return refusal("failed");
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return fail("failed");
  if (value.is_object()) {
    auto ok = value.find("ok");
    if (ok != value.end() && ok->is_boolean() && ok->get<bool>()) {
      auto text = value.find("text");
      return success(text != value.end() && text->is_string() ? text->get<std::string>() : "");
    }
    auto code = value.find("code");
    if (code != value.end() && code->is_string()) return refusal(code->get<std::string>());
  }
  return refusal("failed");
}

}  // namespace

Result<fs::path> ensure_helper_script(const fs::path& runtime) {
  fs::path path = runtime / kTashkeelHelperName;
  auto current = platform::read_whole_file(path);
  if (current && *current == tashkeel_helper_script()) return path;
  if (auto written = platform::write_whole_file(path, tashkeel_helper_script()); !written) {
    return fail(written.error());
  }
  return path;
}

Reply repo_tools_tashkeel(std::string_view text, const TashkeelRun& run) {
  std::string_view trimmed = unicode::trim_white_space(text);
  if (trimmed.empty()) return success("");
  if (unicode::code_point_count(trimmed) > kTashkeelMaxChars) return refusal("too_long");

  auto checkout = find_catt_checkout();
  if (!checkout) return refusal(kMissing);
  auto runtime = runtime_dir();
  if (!runtime) return fail(runtime.error());
  auto helper = ensure_helper_script(*runtime);
  if (!helper) return fail(helper.error());

  auto process = platform::ToolProcess::start({
      .program = checkout->python,
      .args = {helper->string(), "--catt-root", checkout->root.string()},
      .working_dir = checkout->root,
      .input = platform::ToolInput::pipe,
  });
  if (!process) return fail("no_python");
  process->send_input(std::string(trimmed));

  auto output = run_tool_with_deadline(std::move(*process), run.deadline, run.interval);
  if (!output) return fail(output.error());
  return read_helper_answer(output->out);
}

}  // namespace vexa::repo_tools
