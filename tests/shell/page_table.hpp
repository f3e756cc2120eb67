#pragma once
// The pages of a test application, served from a table at vexa://localhost: URL path to body.
// An unknown path gets the page at "/".
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "framework/app.hpp"

namespace vexa::test {

// A page handed out as it is read, straight from the table.
class PageBody final : public fw::AssetBody {
 public:
  explicit PageBody(std::string_view bytes) : rest_(bytes) {}
  Result<std::size_t> read(std::span<char> out) override {
    const std::size_t n = std::min(out.size(), rest_.size());
    std::copy_n(rest_.data(), n, out.data());
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

class PageTable final : public fw::AssetProvider {
 public:
  explicit PageTable(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {}
  std::optional<std::string> get(std::string_view key) const override {
    auto it = pages_.find("/" + std::string(key));
    if (it == pages_.end()) return std::nullopt;
    return it->second;
  }
  void for_each(const std::function<void(std::string_view)>& fn) const override {
    for (const auto& [path, body] : pages_) fn(std::string_view(path).substr(1));
  }
  std::vector<std::string_view> csp_hashes(std::string_view) const override { return {}; }
  fw::AssetStream open(std::string_view url_path) const override {
    auto it = pages_.find(std::string(url_path));
    const std::string& body = it == pages_.end() ? pages_.at("/") : it->second;
    return {std::make_unique<PageBody>(body), body.size(), "text/html"};
  }

 private:
  std::map<std::string, std::string> pages_;
};

// Builds a test application around its pages and runs it; returns only when it cannot be built.
inline int run_page_app(fw::Builder& builder, std::string_view name, std::string_view identifier,
                        std::span<const fw::WindowSpec> windows, const fw::AccessTable& access,
                        const PageTable& pages) {
  fw::Context ctx;
  ctx.product_name = name;
  ctx.identifier = identifier;
  ctx.windows = windows;
  ctx.access = &access;
  ctx.assets = &pages;
  auto app = builder.build(ctx);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  app->run([](fw::AppHandle&, fw::RunEvent) {});
}

}  // namespace vexa::test
