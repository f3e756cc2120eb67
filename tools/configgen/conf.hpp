#pragma once
// The configuration file, read and checked. Every problem is collected with the JSON path it
// was found at, so one build run names all of them.
#include <filesystem>
#include <string>
#include <vector>

#include "syntax.hpp"

namespace vexa::configgen {

struct Window {
  std::string label, url, title;
  long width = 0, height = 0, min_width = 0, min_height = 0;
  bool center = true, visible = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, focus = true, zoom_hotkeys = false, devtools = false, incognito = false;
  bool drag_drop = true;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> allow;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows, webviews, permissions;
};

struct Conf {
  std::filesystem::path file;
  std::string product_name, version, identifier;
  Version semver;
  std::string package_name, description;
  std::vector<std::string> authors;
  std::string dev_url, frontend_dist;
  std::filesystem::path frontend_dir;  // resolved against the file's folder
  std::vector<std::string> icons;
  std::filesystem::path window_icon;  // the "icon.png" of the icon list
  std::vector<Window> windows;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  std::vector<PermissionSet> sets;
  std::vector<Capability> capabilities;
};

struct Problems {
  std::vector<std::string> lines;
  void add(const std::string& where, const std::string& what) { lines.push_back(where + ": " + what); }
  bool empty() const { return lines.empty(); }
};

// Reads and checks the file; on any problem `problems` is non-empty and the result is partial.
Conf read_conf(const std::filesystem::path& file, Problems& problems);

}  // namespace vexa::configgen
