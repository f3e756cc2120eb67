// A GStreamer plugin that holds GStreamer's start: when a registry scan loads it, it waits until
// the file "open" appears in the folder named by VEXA_TEST_GSTREAMER_GATE (at most five minutes,
// so a test that fails leaves no scanner behind). Put on GST_PLUGIN_PATH with a fresh registry,
// it keeps whoever runs gst_init inside it, with GStreamer's init lock held, for as long as the
// test wants. It registers nothing.
#include <gmodule.h>
#include <gst/gst.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace {

gboolean wait_for_gate(GstPlugin*) {
  const char* folder = g_getenv("VEXA_TEST_GSTREAMER_GATE");
  if (!folder) return TRUE;
  const std::string open = std::string(folder) + "/open";
  const int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0) return TRUE;
  // Watched before the first look, so a file made in between is still seen.
  inotify_add_watch(fd, folder, IN_CREATE | IN_MOVED_TO);
  char events[4096];
  for (int left = 300; left > 0 && ::access(open.c_str(), F_OK) != 0; --left) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 1000) > 0 && ::read(fd, events, sizeof events) < 0) break;
  }
  ::close(fd);
  return TRUE;
}

const GstPluginDesc kDesc = {GST_VERSION_MAJOR, GST_VERSION_MINOR, "vexatestgate", "Holds GStreamer's start for a test",
                             wait_for_gate, "1.0", "Proprietary", "vexa-studio-tests", "vexa-studio-tests",
                             "https://localhost/", nullptr, {}};

}  // namespace

extern "C" G_MODULE_EXPORT const GstPluginDesc* gst_plugin_vexa_test_gate_get_desc(void) { return &kDesc; }
