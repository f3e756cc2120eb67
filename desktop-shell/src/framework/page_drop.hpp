#pragma once
// Files across the border between the desktop and the page, decided by what the page is:
// - a drag that starts in the view never carries a local file out (nor onto the page's own
//   file inputs), whatever the window's configuration says;
// - with drag-and-drop on, files dragged in from another application reach a document of the
//   local origin as disk-backed File objects, through a file chooser request of our own that no
//   dialog answers. Other drags stay WebKit's, as long as nothing WebKit is handed names a file.
//   Internal to the framework.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::fw::detail {

// Removes every file: URI from the data a drag started in `view` hands out.
void scrub_outgoing_drags(WebKitWebView* view);

// Takes over drags of local files from other applications over `view`.
void take_desktop_drops(WebKitWebView* view, std::string local_origin);

// The text of a uri-list without the lines any reader takes as a file: URI (GLib's, a URL
// parser's, one that splits at CR); nothing when it spells one in UTF-16.
std::string uri_list_without_files(std::string_view list);
// Whether `bytes` hold a file: URI anywhere: a "file:" that starts a word and goes on, any case,
// tabs and newlines inside ignored as a URL parser ignores them; as bytes (UTF-8, Latin-1) or as
// UTF-16 of either byte order from either byte.
bool mentions_file_uri(std::string_view bytes);

// A folder of the shell's own, removed with everything in it when the last holder lets go.
class DropFolder {
 public:
  explicit DropFolder(std::string path) : path_(std::move(path)) {}
  ~DropFolder();
  DropFolder(const DropFolder&) = delete;
  DropFolder& operator=(const DropFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What WebKit's file chooser is given for one drop.
struct DropFiles {
  std::vector<std::string> paths;      // UTF-8 text, each opening its file
  std::shared_ptr<DropFolder> links;   // the links some of them go through, when any were needed
};
// The dropped `paths` (bytes) that open now as regular files, in order; the others are left
// out. WebKit takes a path as UTF-8 text and names the File after its last part, so a path that
// is not UTF-8 goes as a link in a new private folder under `parent`, named as the page shows the
// name (each ill-formed sequence replaced by U+FFFD). Blocking: not for the main loop.
DropFiles open_dropped_files(const std::vector<std::string>& paths, const std::string& parent);

}  // namespace vexa::fw::detail
