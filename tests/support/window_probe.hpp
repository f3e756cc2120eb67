// Whether a mapped, visible top-level window titled "Vexa Studio" exists on the display.
#pragma once

#include <cstdio>
#include <string>

namespace vexa::test {

inline bool shell_window_visible() {
  std::string out;
  if (FILE* f = ::popen("xdotool search --onlyvisible --name '^Vexa Studio$' 2>/dev/null", "r")) {
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return !out.empty();
}

}  // namespace vexa::test
