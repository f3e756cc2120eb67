// Visible windows on the test display, and keys for a dialog.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace vexa::test {

inline std::string xdotool_output(const std::string& args) {
  std::string out;
  if (FILE* f = ::popen(("xdotool " + args + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// Whether a mapped, visible top-level window titled "Vexa Studio" exists on the display.
inline bool shell_window_visible() { return !xdotool_output("search --onlyvisible --name '^Vexa Studio$'").empty(); }

// Presses `key` in the visible window titled exactly `title` until that window (the one found,
// not a later one of the same title) has gone. A GTK dialog takes keys only once its buttons are
// mapped, which nothing outside it can see, so a press that came too early is made again.
// With Focus::take the window is given the keyboard focus first; without a window manager, the
// focus then stays with that window's parent once it closes.
enum class Focus { leave, take };
inline bool press_until_closed(const std::string& title, const std::string& key, Focus focus = Focus::leave,
                               std::chrono::seconds bound = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const std::string search = "search --onlyvisible --name '^" + title + "$'";
  std::string id;
  while (id.empty() && std::chrono::steady_clock::now() < deadline) {
    id = xdotool_output(search);
    if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
    if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (id.empty()) return false;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string take = focus == Focus::take ? "windowfocus --sync " + id + " " : "";
    std::system(("xdotool " + take + "key " + key + " 2>/dev/null").c_str());
    for (int i = 0; i < 20; ++i) {
      if (("\n" + xdotool_output(search)).find("\n" + id + "\n") == std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return false;
}

}  // namespace vexa::test
