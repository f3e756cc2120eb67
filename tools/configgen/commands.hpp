#pragma once
// The shell's own page commands and the framework's built-in ones, with the permissions that
// allow the latter. This is the one place to change when the framework offers a new command.
#include <array>
#include <string_view>
#include <vector>

namespace vexa::configgen {

inline constexpr std::array<std::string_view, 34> kAppCommands = {
    "engine_url",          "workspace_resolve",       "workspace_pick",          "workspace_list",
    "workspace_mkdir",     "workspace_read_file",     "workspace_write_file",    "workspace_remove",
    "workspace_rename",    "workspace_stat",          "export_dir_resolve",      "export_write_file",
    "ai_keys_status",      "ai_keys_set",             "ai_keys_delete",          "ai_keys_test",
    "ai_complete",         "repo_downloads_list",     "repo_downloads_status",   "repo_downloads_start",
    "repo_downloads_cancel", "repo_downloads_remove", "repo_downloads_open",     "repo_tools_list",
    "repo_tools_tashkeel", "repo_tools_visemes",      "repo_tools_visemes_sample", "repo_tools_open",
    "site_account_status", "site_account_login",      "site_account_logout",     "site_account_projects",
    "site_account_document_get", "site_account_document_put",
};

struct FrameworkPermission {
  std::string_view identifier;
  std::vector<std::string_view> commands;
};

// Features whose default sets hold nothing here have no commands in our framework yet.
inline const std::vector<FrameworkPermission>& framework_permissions() {
  static const std::vector<FrameworkPermission> table = {
      {"core:path:default", {}},
      {"core:event:default", {}},
      {"core:window:default", {"plugin:window|title", "plugin:window|is_visible", "plugin:window|inner_size"}},
      {"core:webview:default", {}},
      {"core:app:default", {"plugin:app|name", "plugin:app|version"}},
      {"core:image:default", {}},
      {"core:resource:default", {}},
      {"core:menu:default", {}},
      {"core:tray:default", {}},
      {"core:window:allow-show", {"plugin:window|show"}},
      {"core:window:allow-set-title", {"plugin:window|set_title"}},
      {"core:window:allow-set-size", {"plugin:window|set_size"}},
      {"core:window:allow-close", {"plugin:window|close"}},
  };
  return table;
}

// The framework's combined default set: every feature's ":default".
inline constexpr std::string_view kFrameworkDefault = "core:default";

}  // namespace vexa::configgen
