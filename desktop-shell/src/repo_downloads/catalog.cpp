#include "repo_downloads/catalog.hpp"

#include <array>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/fatal.hpp"

namespace vexa::repo {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 9> kKeys = {"id",   "name",  "nameAr", "blurb",      "blurbAr",
                                                   "kind", "owner", "repo",   "detectPaths"};

bool is_item_key(std::string_view key) {
  for (auto k : kKeys) {
    if (k == key) return true;
  }
  return false;
}

// The DOM collapses repeated keys, so an entry's keys are counted while parsing.
struct DuplicateWatch {
  enum class Role { top, items, entry, other };
  struct Frame {
    Role role;
    std::string last_key;
    std::set<std::string, std::less<>> keys;
  };
  std::vector<Frame> stack;
  std::string duplicate;

  bool on_event(json::parse_event_t event, const json& parsed) {
    using E = json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start: {
        Role role = Role::other;
        if (stack.empty()) {
          role = Role::top;
        } else if (stack.back().role == Role::top && stack.back().last_key == "items") {
          role = Role::items;
        } else if (stack.back().role == Role::items && event == E::object_start) {
          role = Role::entry;
        }
        stack.push_back({role, {}, {}});
        break;
      }
      case E::object_end:
      case E::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case E::key: {
        auto& frame = stack.back();
        frame.last_key = parsed.get<std::string>();
        if (frame.role == Role::entry && is_item_key(frame.last_key) &&
            !frame.keys.insert(frame.last_key).second && duplicate.empty()) {
          duplicate = frame.last_key;
        }
        break;
      }
      case E::value:
        break;
    }
    return true;
  }
};

Result<std::string> text_field(const json& entry, std::string_view key, std::size_t index) {
  auto it = entry.find(key);
  if (it == entry.end()) return fail("item " + std::to_string(index) + ": missing key " + std::string(key));
  if (!it->is_string()) return fail("item " + std::to_string(index) + ": " + std::string(key) + " must be a string");
  return it->get<std::string>();
}

Result<CatalogItem> read_item(const json& entry, std::size_t index) {
  if (!entry.is_object()) return fail("item " + std::to_string(index) + " must be an object");
  CatalogItem item;
  std::string* fields[] = {&item.id,      &item.name, &item.nameAr, &item.blurb,
                           &item.blurbAr, &item.kind, &item.owner,  &item.repo};
  for (std::size_t k = 0; k < 8; ++k) {
    auto value = text_field(entry, kKeys[k], index);
    if (!value) return fail(value.error());
    *fields[k] = std::move(*value);
  }
  auto paths = entry.find("detectPaths");
  if (paths == entry.end()) return fail("item " + std::to_string(index) + ": missing key detectPaths");
  if (!paths->is_array()) return fail("item " + std::to_string(index) + ": detectPaths must be an array");
  for (const auto& p : *paths) {
    if (!p.is_string()) return fail("item " + std::to_string(index) + ": detectPaths must hold strings");
    item.detectPaths.push_back(p.get<std::string>());
  }
  return item;
}

}  // namespace

Result<CatalogFile> parse_catalog(std::string_view text) {
  DuplicateWatch watch;
  json doc = json::parse(
      text.begin(), text.end(),
      [&](int, json::parse_event_t event, json& parsed) { return watch.on_event(event, parsed); },
      /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("not valid JSON");
  if (!watch.duplicate.empty()) return fail("key given twice in an item: " + watch.duplicate);
  if (!doc.is_object()) return fail("top level must be an object");
  auto items = doc.find("items");
  if (items == doc.end()) return fail("missing key items");
  if (!items->is_array()) return fail("items must be an array");
  CatalogFile file;
  file.items.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto item = read_item((*items)[i], i);
    if (!item) return fail(item.error());
    file.items.push_back(std::move(*item));
  }
  return file;
}

const CatalogFile& load_catalog() {
  static std::once_flag once;
  static CatalogFile catalog;
  std::call_once(once, [] {
    auto parsed = parse_catalog(embedded_catalog_text());
    if (!parsed) fatal("repo-downloads catalog must parse: " + parsed.error());
    catalog = std::move(*parsed);
  });
  return catalog;
}

Result<CatalogItem> find_catalog_item(std::string_view id) {
  for (const auto& item : load_catalog().items) {
    if (item.id == id) return item;
  }
  return fail("unknown_repo");
}

std::optional<std::filesystem::path> first_existing_detect_path(const CatalogItem& item) {
  for (const auto& text : item.detectPaths) {
    std::filesystem::path path(text);
    std::error_code ec;
    // status() follows links: a dangling link reads as not_found.
    if (std::filesystem::exists(std::filesystem::status(path, ec))) return path;
  }
  return std::nullopt;
}

}  // namespace vexa::repo
