#pragma once
// The generated application record the framework is built from: product, window, access table
// and asset provider. Plain data; the build-time generator fills it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vexa::fw {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct WindowSpec {
  std::string_view label;
  std::string_view url;  // relative to the app origin ("index.html")
  std::string_view title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = true;
  bool visible = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool focus = true;
  bool zoom_hotkeys = false;
  bool devtools = false;
  bool incognito = false;
  bool drag_drop = true;
};

enum class OriginKind { local, remote };

struct Grant {
  OriginKind origin = OriginKind::local;
  std::span<const std::string_view> windows;   // exact labels (no wildcard in use)
  std::span<const std::string_view> webviews;
};

struct AclEntry {
  std::string_view command;
  std::span<const Grant> grants;
};

// Command name -> grants, sorted by name (byte order) for binary search.
struct AccessTable {
  std::span<const AclEntry> entries;
  const AclEntry* find(std::string_view command) const;
};

struct AssetResponse {
  std::string body;
  std::string_view mime;
};

// A response body produced piece by piece as the web view reads it.
class AssetBody {
 public:
  virtual ~AssetBody() = default;
  // Fills the front of `out` and says how much it filled; 0 only once the body is complete. An
  // error means the stored data is damaged: the load then fails instead of passing on wrong bytes.
  virtual Result<std::size_t> read(std::span<char> out) = 0;
};

struct AssetStream {
  std::unique_ptr<AssetBody> body;
  std::uint64_t size = 0;
  std::string_view mime;
  std::string_view key;  // the entry's key in the table
};

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void setup() const {}
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  virtual void for_each(const std::function<void(std::string_view key)>& fn) const = 0;
  virtual std::vector<std::string_view> csp_hashes(std::string_view page) const = 0;
  // Answers a request for the URL path (no query) of the app's own origin, its body made as it
  // is read; never "not found".
  virtual AssetStream open(std::string_view url_path) const = 0;
  // The entry a URL path names by the same decoding, with no fallback to a page: for media.
  virtual std::optional<AssetStream> open_entry(std::string_view) const { return std::nullopt; }
};

struct Context {
  std::string_view product_name;
  std::string_view version;
  SemVer semver;
  std::string_view identifier;
  std::string_view dev_url;  // loaded instead of the asset table in the development build
  bool dev = false;
  std::span<const WindowSpec> windows;
  const AccessTable* access = nullptr;
  const AssetProvider* assets = nullptr;  // null in the development build
  std::span<const unsigned char> window_icon_png;  // empty: no explicit icon
};

}  // namespace vexa::fw
