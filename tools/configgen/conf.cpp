#include "conf.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "commands.hpp"

namespace vexa::configgen {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Typed access that records a problem instead of throwing.
class Reader {
 public:
  explicit Reader(Problems& p) : problems_(p) {}

  // Refuses keys outside `allowed`, so a misspelt setting cannot pass unnoticed.
  bool object(const json& v, const std::string& path, std::initializer_list<std::string_view> allowed) {
    if (!v.is_object()) {
      problems_.add(path, "must be an object");
      return false;
    }
    for (const auto& [key, _] : v.items())
      if (std::ranges::find(allowed, key) == allowed.end()) problems_.add(path + "." + key, "unknown setting");
    return true;
  }

  const json* member(const json& obj, const std::string& path, const char* key) {
    if (!obj.is_object() || !obj.contains(key)) {
      problems_.add(path + "." + key, "missing");
      return nullptr;
    }
    return &obj[key];
  }

  std::string text(const json& obj, const std::string& path, const char* key) {
    const json* v = member(obj, path, key);
    if (!v) return {};
    if (!v->is_string()) {
      problems_.add(path + "." + key, "must be a string");
      return {};
    }
    return v->get<std::string>();
  }

  std::vector<std::string> texts(const json& obj, const std::string& path, const char* key) {
    const json* v = member(obj, path, key);
    std::vector<std::string> out;
    if (!v) return out;
    if (!v->is_array()) {
      problems_.add(path + "." + key, "must be an array of strings");
      return out;
    }
    for (std::size_t i = 0; i < v->size(); ++i) {
      if (!(*v)[i].is_string()) problems_.add(path + "." + key + "[" + std::to_string(i) + "]", "must be a string");
      else out.push_back((*v)[i].get<std::string>());
    }
    return out;
  }

  bool flag(const json& obj, const std::string& path, const char* key) {
    const json* v = member(obj, path, key);
    if (v && !v->is_boolean()) problems_.add(path + "." + key, "must be true or false");
    return v && v->is_boolean() && v->get<bool>();
  }

  long integer(const json& obj, const std::string& path, const char* key, long min, long max) {
    const json* v = member(obj, path, key);
    if (!v) return 0;
    if (!v->is_number_integer() || v->get<long long>() < min || v->get<long long>() > max) {
      problems_.add(path + "." + key, "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
      return 0;
    }
    return static_cast<long>(v->get<long long>());
  }

  // A setting the framework has no switch for: it must hold the one value the framework has.
  void fixed(const json& obj, const std::string& path, const char* key, const json& value) {
    const json* v = member(obj, path, key);
    if (v && *v != value) problems_.add(path + "." + key, "must be " + value.dump() + " (the framework offers no other)");
  }

  Problems& problems() { return problems_; }

 private:
  Problems& problems_;
};

// nlohmann keeps the last of two equal keys; a configuration must not say a thing twice.
std::optional<json> parse_strict(const std::string& text, Problems& problems) {
  std::vector<std::set<std::string>> open;
  auto cb = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open.emplace_back();
    else if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
    else if (event == json::parse_event_t::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second)
      problems.add("key \"" + parsed.get<std::string>() + "\"", "given twice in one object");
    return true;
  };
  json doc = json::parse(text, cb, false);
  if (doc.is_discarded()) {
    problems.add("file", "is not valid JSON");
    return std::nullopt;
  }
  return doc;
}

bool file_starts_with(const fs::path& p, std::string_view magic) {
  std::ifstream in(p, std::ios::binary);
  std::string head(magic.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return in && head == magic;
}

void read_package(Reader& r, const json& doc, Conf& c) {
  const json* pkg = r.member(doc, "$", "package");
  if (!pkg || !r.object(*pkg, "$.package", {"name", "authors", "description"})) return;
  c.package_name = r.text(*pkg, "$.package", "name");
  if (!kebab_case(c.package_name)) r.problems().add("$.package.name", "must be kebab-case");
  c.authors = r.texts(*pkg, "$.package", "authors");
  if (c.authors.empty()) r.problems().add("$.package.authors", "must name at least one author");
  c.description = r.text(*pkg, "$.package", "description");
}

void read_build(Reader& r, const json& doc, Conf& c) {
  const json* build = r.member(doc, "$", "build");
  if (!build || !r.object(*build, "$.build", {"devUrl", "frontendDist"})) return;
  c.dev_url = r.text(*build, "$.build", "devUrl");
  if (!parse_url(c.dev_url)) r.problems().add("$.build.devUrl", "\"" + c.dev_url + "\" is not an http(s) address");
  c.frontend_dist = r.text(*build, "$.build", "frontendDist");
  c.frontend_dir = (c.file.parent_path() / c.frontend_dist).lexically_normal();
  std::error_code ec;
  if (!fs::is_directory(c.frontend_dir, ec)) r.problems().add("$.build.frontendDist", c.frontend_dir.string() + " is not a folder");
  else if (!fs::is_regular_file(c.frontend_dir / "index.html", ec))
    r.problems().add("$.build.frontendDist", c.frontend_dir.string() + " has no index.html");
}

void read_icons(Reader& r, const json& doc, Conf& c) {
  const json* bundle = r.member(doc, "$", "bundle");
  if (!bundle || !r.object(*bundle, "$.bundle", {"icons"})) return;
  c.icons = r.texts(*bundle, "$.bundle", "icons");
  if (c.icons.empty()) r.problems().add("$.bundle.icons", "must list the packaging icons");
  for (std::size_t i = 0; i < c.icons.size(); ++i) {
    const auto where = "$.bundle.icons[" + std::to_string(i) + "]";
    fs::path p = c.file.parent_path() / c.icons[i];
    bool png = c.icons[i].ends_with(".png"), ico = c.icons[i].ends_with(".ico");
    if (!png && !ico) r.problems().add(where, "must be a .png or .ico file");
    else if (png && !file_starts_with(p, "\x89PNG\r\n\x1a\n")) r.problems().add(where, p.string() + " is not a PNG file");
    else if (ico && !file_starts_with(p, std::string_view("\0\0\1\0", 4))) r.problems().add(where, p.string() + " is not an ICO file");
    if (png && p.filename() == "icon.png") c.window_icon = p;
  }
  if (c.window_icon.empty()) r.problems().add("$.bundle.icons", "must hold an icon.png (the window icon)");
}

void read_window(Reader& r, const json& w, const std::string& path, Conf& c) {
  if (!r.object(w, path, {"label", "create", "url", "title", "width", "height", "minWidth", "minHeight", "center",
                          "visible", "resizable", "maximizable", "minimizable", "closable", "decorations", "shadow",
                          "fullscreen", "maximized", "focus", "focusable", "alwaysOnTop", "alwaysOnBottom",
                          "skipTaskbar", "transparent", "contentProtected", "theme", "dragDropEnabled",
                          "zoomHotkeysEnabled", "devtools", "incognito", "useHttpsScheme",
                          "browserExtensionsEnabled", "javascriptDisabled"}))
    return;
  Window win;
  win.label = r.text(w, path, "label");
  if (win.label.empty()) r.problems().add(path + ".label", "must not be empty");
  win.url = r.text(w, path, "url");
  if (win.url.empty() || win.url.find("://") != std::string::npos || win.url.starts_with('/'))
    r.problems().add(path + ".url", "must be a page of the embedded front end, such as \"index.html\"");
  win.title = r.text(w, path, "title");
  constexpr long kMaxSide = 100000;
  win.width = r.integer(w, path, "width", 1, kMaxSide);
  win.height = r.integer(w, path, "height", 1, kMaxSide);
  win.min_width = r.integer(w, path, "minWidth", 0, kMaxSide);
  win.min_height = r.integer(w, path, "minHeight", 0, kMaxSide);
  if (win.min_width > win.width || win.min_height > win.height)
    r.problems().add(path, "the minimum size is larger than the initial size");
  win.center = r.flag(w, path, "center");
  win.visible = r.flag(w, path, "visible");
  win.resizable = r.flag(w, path, "resizable");
  win.maximizable = r.flag(w, path, "maximizable");
  win.minimizable = r.flag(w, path, "minimizable");
  win.closable = r.flag(w, path, "closable");
  win.decorations = r.flag(w, path, "decorations");
  win.focus = r.flag(w, path, "focus");
  win.drag_drop = r.flag(w, path, "dragDropEnabled");
  win.zoom_hotkeys = r.flag(w, path, "zoomHotkeysEnabled");
  win.devtools = r.flag(w, path, "devtools");
  win.incognito = r.flag(w, path, "incognito");
  r.fixed(w, path, "create", true);
  r.fixed(w, path, "shadow", true);
  r.fixed(w, path, "focusable", true);
  r.fixed(w, path, "theme", nullptr);
  for (const char* off : {"fullscreen", "maximized", "alwaysOnTop", "alwaysOnBottom", "skipTaskbar", "transparent",
                          "contentProtected", "useHttpsScheme", "browserExtensionsEnabled", "javascriptDisabled"})
    r.fixed(w, path, off, false);
  c.windows.push_back(std::move(win));
}

void read_app(Reader& r, const json& doc, Conf& c) {
  const json* app = r.member(doc, "$", "app");
  if (!app || !r.object(*app, "$.app", {"windows", "security", "trayIcon"})) return;
  r.fixed(*app, "$.app", "trayIcon", nullptr);
  if (const json* windows = r.member(*app, "$.app", "windows")) {
    if (!windows->is_array() || windows->empty()) r.problems().add("$.app.windows", "must be a non-empty array");
    else
      for (std::size_t i = 0; i < windows->size(); ++i) read_window(r, (*windows)[i], "$.app.windows[" + std::to_string(i) + "]", c);
  }
  std::set<std::string> labels;
  for (const auto& w : c.windows)
    if (!labels.insert(w.label).second) r.problems().add("$.app.windows", "the label \"" + w.label + "\" is used twice");
  if (!labels.contains("main")) r.problems().add("$.app.windows", "no window is labelled \"main\"");

  const json* sec = r.member(*app, "$.app", "security");
  if (!sec || !r.object(*sec, "$.app.security",
                        {"csp", "headers", "freezePrototype", "isolation", "assetProtocol", "withGlobalBridge"}))
    return;
  for (const char* none : {"csp", "headers", "isolation"}) r.fixed(*sec, "$.app.security", none, nullptr);
  for (const char* off : {"freezePrototype", "assetProtocol", "withGlobalBridge"}) r.fixed(*sec, "$.app.security", off, false);
}

void read_updater(Reader& r, const json& doc, Conf& c) {
  const json* plugins = r.member(doc, "$", "plugins");
  if (!plugins || !r.object(*plugins, "$.plugins", {"updater"})) return;
  const json* up = r.member(*plugins, "$.plugins", "updater");
  if (!up || !r.object(*up, "$.plugins.updater", {"endpoints", "pubkey"})) return;
  c.updater_endpoints = r.texts(*up, "$.plugins.updater", "endpoints");
  if (c.updater_endpoints.empty()) r.problems().add("$.plugins.updater.endpoints", "must hold the feed address");
  for (const auto& e : c.updater_endpoints) {
    auto url = parse_url(e);
    if (!url || url->scheme != "https") r.problems().add("$.plugins.updater.endpoints", "\"" + e + "\" is not an https address");
  }
  c.updater_pubkey = r.text(*up, "$.plugins.updater", "pubkey");
  // Base64 of a minisign public-key file: a comment line, then the key line "Ed" + id + key.
  auto file = decode_base64(c.updater_pubkey);
  std::optional<std::string> key;
  if (file && file->starts_with("untrusted comment:")) {
    std::istringstream lines(*file);
    std::string comment, key_line;
    std::getline(lines, comment);
    std::getline(lines, key_line);
    key = decode_base64(key_line);
  }
  if (!key || key->size() != 42 || !key->starts_with("Ed"))
    r.problems().add("$.plugins.updater.pubkey", "is not the Base64 text of a minisign public key");
}

void read_sets(Reader& r, const json& doc, Conf& c) {
  const json* sets = r.member(doc, "$", "permissions");
  if (!sets) return;
  if (!sets->is_array()) {
    r.problems().add("$.permissions", "must be an array");
    return;
  }
  std::map<std::string, std::string> owner;  // command -> set
  std::set<std::string> ids;
  for (std::size_t i = 0; i < sets->size(); ++i) {
    const auto path = "$.permissions[" + std::to_string(i) + "]";
    const json& s = (*sets)[i];
    if (!r.object(s, path, {"identifier", "allow", "deny"})) continue;
    PermissionSet set{r.text(s, path, "identifier"), r.texts(s, path, "allow")};
    if (!kebab_case(set.identifier) || !set.identifier.ends_with("-access"))
      r.problems().add(path + ".identifier", "\"" + set.identifier + "\" must be kebab-case and end in \"-access\"");
    if (!ids.insert(set.identifier).second) r.problems().add(path + ".identifier", "\"" + set.identifier + "\" is declared twice");
    if (!r.texts(s, path, "deny").empty()) r.problems().add(path + ".deny", "denied commands are not supported");
    if (set.allow.empty()) r.problems().add(path + ".allow", "must allow at least one command");
    for (const auto& cmd : set.allow) {
      if (std::ranges::find(kAppCommands, cmd) == kAppCommands.end())
        r.problems().add(path + ".allow", "unknown command \"" + cmd + "\"");
      else if (auto [it, fresh] = owner.emplace(cmd, set.identifier); !fresh)
        r.problems().add(path + ".allow", "command \"" + cmd + "\" is in both \"" + it->second + "\" and \"" + set.identifier + "\"");
    }
    c.sets.push_back(std::move(set));
  }
  for (auto cmd : kAppCommands)
    if (!owner.contains(std::string(cmd))) r.problems().add("$.permissions", "command \"" + std::string(cmd) + "\" is in no set");
}

void read_capabilities(Reader& r, const json& doc, Conf& c) {
  const json* caps = r.member(doc, "$", "capabilities");
  if (!caps) return;
  if (!caps->is_array() || caps->empty()) {
    r.problems().add("$.capabilities", "must be a non-empty array");
    return;
  }
  for (std::size_t i = 0; i < caps->size(); ++i) {
    const auto path = "$.capabilities[" + std::to_string(i) + "]";
    const json& cap = (*caps)[i];
    if (!r.object(cap, path, {"identifier", "description", "windows", "webviews", "origin", "platforms", "permissions"}))
      continue;
    Capability out{r.text(cap, path, "identifier"), r.texts(cap, path, "windows"), r.texts(cap, path, "webviews"),
                   r.texts(cap, path, "permissions")};
    r.text(cap, path, "description");
    // Only exact labels: the access check compares labels, it does not match patterns.
    for (const auto& w : out.windows) {
      if (w.find_first_of("*?[") != std::string::npos) r.problems().add(path + ".windows", "\"" + w + "\" is a pattern; only exact labels are supported");
      else if (std::ranges::find(c.windows, w, &Window::label) == c.windows.end())
        r.problems().add(path + ".windows", "no window is labelled \"" + w + "\"");
    }
    for (const auto& w : out.webviews)
      if (w.find_first_of("*?[") != std::string::npos) r.problems().add(path + ".webviews", "\"" + w + "\" is a pattern; only exact labels are supported");
    if (out.windows.empty() && out.webviews.empty()) r.problems().add(path, "grants nothing to any window");
    r.fixed(cap, path, "origin", "local");
    r.fixed(cap, path, "platforms", "all");
    for (const auto& p : out.permissions) {
      bool known = p == kFrameworkDefault || std::ranges::find(c.sets, p, &PermissionSet::identifier) != c.sets.end() ||
                   std::ranges::find(framework_permissions(), p, &FrameworkPermission::identifier) != framework_permissions().end();
      if (!known) r.problems().add(path + ".permissions", "unknown permission \"" + p + "\"");
    }
    c.capabilities.push_back(std::move(out));
  }
}

}  // namespace

Conf read_conf(const fs::path& file, Problems& problems) {
  Conf c;
  c.file = fs::absolute(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    problems.add("file", "cannot be read");
    return c;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto doc = parse_strict(text.str(), problems);
  if (!doc) return c;
  Reader r(problems);
  if (!r.object(*doc, "$", {"productName", "version", "identifier", "package", "build", "bundle", "app", "plugins",
                            "permissions", "capabilities"}))
    return c;

  c.product_name = r.text(*doc, "$", "productName");
  if (c.product_name.empty()) problems.add("$.productName", "must not be empty");
  c.version = r.text(*doc, "$", "version");
  if (auto v = parse_semver(c.version)) c.semver = *v;
  else problems.add("$.version", "\"" + c.version + "\" is not a semantic version (major.minor.patch)");

  // Three labels, the middle one naming the product ("app.vexastudio.desktop").
  c.identifier = r.text(*doc, "$", "identifier");
  std::string product_label;
  for (char ch : c.product_name)
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) product_label += ch;
    else if (ch >= 'A' && ch <= 'Z') product_label += static_cast<char>(ch - 'A' + 'a');
  auto first = c.identifier.find('.'), last = c.identifier.rfind('.');
  bool shaped = first != std::string::npos && last != first && dns_label(c.identifier.substr(0, first)) &&
                dns_label(c.identifier.substr(last + 1)) && c.identifier.substr(first + 1, last - first - 1) == product_label;
  if (!shaped) problems.add("$.identifier", "\"" + c.identifier + "\" must be three labels with \"" + product_label + "\" in the middle");

  read_package(r, *doc, c);
  read_build(r, *doc, c);
  read_icons(r, *doc, c);
  read_app(r, *doc, c);
  read_updater(r, *doc, c);
  read_sets(r, *doc, c);
  read_capabilities(r, *doc, c);
  return c;
}

}  // namespace vexa::configgen
