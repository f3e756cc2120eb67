#include "framework/access.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vexa::fw {

const AclEntry* AccessTable::find(std::string_view command) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), command,
                             [](const AclEntry& e, std::string_view c) { return e.command < c; });
  if (it == entries.end() || it->command != command) return nullptr;
  return &*it;
}

Result<void> check_access(const AccessTable& table, std::string_view command, std::string_view window,
                          std::string_view webview, OriginKind origin) {
  if (const auto* entry = table.find(command)) {
    for (const auto& grant : entry->grants) {
      if (grant.origin != origin) continue;
      bool window_match = std::ranges::find(grant.windows, window) != grant.windows.end();
      bool webview_match = std::ranges::find(grant.webviews, webview) != grant.webviews.end();
      if (window_match || webview_match) return {};
    }
  }
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

namespace {

struct Origin {
  std::string_view scheme, host, port;
};

// scheme "://" host [":" port] up to the first "/", "?" or "#". Userinfo makes it remote.
std::optional<Origin> split_origin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Origin o{url.substr(0, sep), {}, {}};
  auto rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    o.host = authority.substr(0, colon);
    o.port = authority.substr(colon + 1);
  } else {
    o.host = authority;
  }
  return o;
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

}  // namespace

std::string origin_of(std::string_view url) {
  auto o = split_origin(url);
  if (!o || o->scheme.empty() || o->host.empty()) return {};
  std::string origin = std::string(o->scheme) + "://" + std::string(o->host);
  if (!o->port.empty() && o->port != default_port(o->scheme)) origin += ":" + std::string(o->port);
  return origin;
}

std::string user_script_pattern(std::string_view url) {
  auto o = split_origin(url);
  if (!o || o->scheme.empty() || o->host.empty()) return {};
  return std::string(o->scheme) + "://" + std::string(o->host) + "/*";
}

std::string local_origin_check(std::string_view local_origin) {
  return "if(location.protocol+'//'+location.host!==" + nlohmann::json(local_origin).dump() + ")return;\n";
}

OriginKind origin_kind(std::string_view url, std::string_view local_origin) {
  auto page = split_origin(url);
  auto local = split_origin(local_origin);
  if (!page || !local) return OriginKind::remote;
  auto page_port = page->port.empty() ? default_port(page->scheme) : page->port;
  auto local_port = local->port.empty() ? default_port(local->scheme) : local->port;
  bool same = page->scheme == local->scheme && page->host == local->host && page_port == local_port;
  return same ? OriginKind::local : OriginKind::remote;
}

}  // namespace vexa::fw
