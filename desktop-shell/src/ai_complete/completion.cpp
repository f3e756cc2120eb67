#include "ai_complete/completion.hpp"

#include <algorithm>

#include "ai_complete/reply_json.hpp"
#include "common/unicode.hpp"

namespace vexa::ai {
namespace {

using nlohmann::json;

std::string join_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto line : lines) {
    if (!out.empty()) out += '\n';
    out.append(line);
  }
  return out;
}

AiCompleteResult success(std::optional<std::vector<std::string>> texts, std::optional<json> script,
                         std::optional<std::string> model) {
  return {.ok = true, .code = "ok", .texts = std::move(texts), .script = std::move(script), .model = std::move(model)};
}

// A string member trimmed at both ends; anything else (absent, not a string, not an object) is empty.
std::string trimmed_member(const json& item, const char* key) {
  if (!item.is_object()) return {};
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return {};
  return std::string(unicode::trim_white_space(it->get_ref<const std::string&>()));
}

AiCompleteResult translate(std::string_view provider, const CompleteRequest& req, const ProviderHosts& hosts,
                           const CallLimits& limits) {
  if (!req.texts || req.texts->empty()) return success(std::vector<std::string>{}, std::nullopt, std::nullopt);
  const auto& texts = *req.texts;

  std::string numbered;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) numbered += '\n';
    numbered.append(std::to_string(i)).append(": ").append(texts[i]);
  }
  const std::string source = req.source_language && !req.source_language->empty() ? *req.source_language
                                                                                   : "auto-detected language";
  const std::string target = req.target_language.value_or("en");
  const std::string instruction = "Translate each line faithfully from " + source + " to " + target + ".";
  const std::string prompt = join_lines({
      "You are a professional subtitle translator.",
      instruction,
      "Do not add, invent, omit, summarise, or embellish. Keep the same meaning, offers, dates, and calls to action.",
      "Return a JSON array of strings with exactly one item per input line, in the same order, even if a line "
      "contains more than one sentence.",
      "Keep names, numbers, and brief subtitle style. No commentary and no thinking.",
      numbered,
  });

  auto reply = call_provider(provider, prompt, hosts, limits);
  if (!reply) return std::move(reply.error());
  auto value = extract_reply_json(reply->text);
  if (!value || !value->is_array()) return ai_error("failed");

  std::vector<std::string> items;
  items.reserve(value->size());
  for (const auto& item : *value) {
    items.emplace_back(item.is_string() ? std::string(unicode::trim_white_space(item.get_ref<const std::string&>()))
                                        : std::string());
  }
  if (texts.size() == 1 && items.size() != 1) {
    // The model split one subtitle into several parts: join them back into one line.
    std::string joined;
    for (const auto& t : items) {
      if (t.empty()) continue;
      if (!joined.empty()) joined += ' ';
      joined += t;
    }
    if (joined.empty()) return ai_error("failed");
    items.assign(1, std::move(joined));
  } else if (items.size() != texts.size()) {
    return ai_error("failed");
  }
  return success(std::move(items), std::nullopt, std::move(reply->model));
}

AiCompleteResult idea_script(std::string_view provider, const CompleteRequest& req, const ProviderHosts& hosts,
                             const CallLimits& limits) {
  // A present but blank idea is not replaced by the prompt.
  const std::string idea = req.idea ? *req.idea : req.prompt.value_or("");
  if (unicode::trim_white_space(idea).empty()) return ai_error("failed");
  const std::uint32_t scenes = std::clamp<std::uint32_t>(req.scenes.value_or(5), 1, 12);
  const std::uint32_t seconds = std::clamp<std::uint32_t>(req.seconds.value_or(45), 5, 600);
  const std::string language = req.language.value_or("ar");

  const std::string settings = "Language: " + language + ". Scene count: " + std::to_string(scenes) +
                               ". Target duration: " + std::to_string(seconds) + " seconds.";
  const std::string count = "There must be exactly " + std::to_string(scenes) +
                            " scenes. image_prompt must be a short English visual description. Narration should "
                            "be speakable.";
  const std::string prompt = join_lines({
      "You write short video scripts for Vexa Studio.",
      settings,
      "Idea:",
      idea,
      "Return JSON only, no commentary, with this shape:",
      R"({"title":"...","scenes":[{"heading":"...","narration":"...","visual":"...","image_prompt":"..."}]})",
      count,
  });

  auto reply = call_provider(provider, prompt, hosts, limits);
  if (!reply) return std::move(reply.error());
  auto value = extract_reply_json(reply->text);
  if (!value) return ai_error("failed");

  std::string title = trimmed_member(*value, "title");
  if (title.empty()) title = std::string(unicode::first_code_points(unicode::trim_white_space(idea), 48));

  const json* list = nullptr;
  if (value->is_object()) {
    auto it = value->find("scenes");
    if (it != value->end()) list = &*it;
  }
  if (list == nullptr || !list->is_array()) return ai_error("failed");

  json kept = json::array();
  // Only the first `scenes` items are read, even when some of them are dropped.
  const std::size_t limit = std::min<std::size_t>(list->size(), scenes);
  for (std::size_t i = 0; i < limit; ++i) {
    const json& item = (*list)[i];
    std::string heading = trimmed_member(item, "heading");
    std::string narration = trimmed_member(item, "narration");
    std::string visual = trimmed_member(item, "visual");
    if (heading.empty() && narration.empty() && visual.empty()) continue;
    kept.push_back({{"heading", std::move(heading)},
                    {"image_prompt", trimmed_member(item, "image_prompt")},
                    {"narration", std::move(narration)},
                    {"visual", std::move(visual)}});
  }
  if (kept.empty()) return ai_error("failed");

  json script = {{"model", reply->model}, {"scenes", std::move(kept)}, {"source", "model"}, {"title", title}};
  return success(std::nullopt, std::move(script), std::move(reply->model));
}

AiCompleteResult dialogue(std::string_view provider, const CompleteRequest& req, const ProviderHosts& hosts,
                          const CallLimits& limits) {
  const std::string request = req.prompt ? *req.prompt : req.idea.value_or("");
  if (unicode::trim_white_space(request).empty()) return ai_error("failed");
  const std::string language = "Language: " + req.language.value_or("ar") + ".";
  const std::string prompt = join_lines({
      "You write a short multi-character dialogue scene for Vexa Studio.",
      language,
      "Request:",
      request,
      "Return JSON only, no commentary, with this shape:",
      R"({"title":"...","characters":[{"name":"..."}],"lines":[{"character":"...","text":"...","emotion":"..."}]})",
      "Use at least two named characters and at least one spoken line. character in each line must match a name.",
  });

  auto reply = call_provider(provider, prompt, hosts, limits);
  if (!reply) return std::move(reply.error());
  auto value = extract_reply_json(reply->text);
  if (!value) return ai_error("failed");
  // The page's dialogue writer validates the shape.
  return success(std::nullopt, std::move(*value), std::move(reply->model));
}

}  // namespace

AiCompleteResult run_completion(const CompleteRequest& request, const ProviderHosts& hosts, const CallLimits& limits) {
  const std::string_view provider = unicode::trim_white_space(request.provider);
  if (provider != LOCAL_PROVIDER && find_cloud_provider(provider) == nullptr) return ai_error("unknown_provider");
  if (request.task == "translate") return translate(provider, request, hosts, limits);
  if (request.task == "idea-script") return idea_script(provider, request, hosts, limits);
  if (request.task == "dialogue") return dialogue(provider, request, hosts, limits);
  return ai_error("unknown_task");
}

}  // namespace vexa::ai
