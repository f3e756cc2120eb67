#include "framework/downloads.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "common/unicode.hpp"
#include "framework/download_name.hpp"
#include "framework/gobject_ptr.hpp"

namespace vexa::fw::detail {
namespace {

constexpr int kMaxNumbered = 10000;

struct Transfer;
std::set<Transfer*> g_running;  // main thread only

// One download: written under a hidden temporary name in the Downloads folder, moved to its
// free name once complete.
struct Transfer {
  std::string folder;
  std::string name;       // plain file name the page suggested
  std::string temporary;  // full path, empty until chosen
  bool failed = false;
};

std::string downloads_folder() {
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); xdg && *xdg) return xdg;
  GCharPtr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
  return fallback.get();
}

void remove_leftovers(const Transfer& t) {
  if (t.temporary.empty()) return;
  ::unlink(t.temporary.c_str());
  // WebKit's own part file, should it use one beside the destination.
  ::unlink((t.temporary + ".wkdownload").c_str());
}

// First free name of "name", "name (1)", "name (2)"... taken atomically: an existing file is
// never replaced, even one that appeared while the download ran.
bool move_to_free_name(const Transfer& t) {
  for (int n = 0; n <= kMaxNumbered; ++n) {
    std::string target = t.folder + "/" + (n == 0 ? t.name : numbered_name(t.name, n));
    if (::renameat2(AT_FDCWD, t.temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EEXIST) {
      std::fprintf(stderr, "download of %s not saved: %s\n", t.name.c_str(), std::strerror(errno));
      return false;
    }
  }
  std::fprintf(stderr, "download of %s not saved: no free name left\n", t.name.c_str());
  return false;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& t = *static_cast<Transfer*>(data);
  t.folder = downloads_folder();
  t.name = plain_file_name(suggested ? suggested : "");
  if (g_mkdir_with_parents(t.folder.c_str(), 0755) != 0) {
    std::fprintf(stderr, "download of %s refused: cannot create %s\n", t.name.c_str(), t.folder.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  // Reserved under a unique hidden name, so two downloads never share a temporary file.
  std::string pattern = t.folder + "/." + plain_file_name(unicode::first_bytes_whole(t.name, 64)) + ".XXXXXX.part";
  int fd = ::mkstemps(pattern.data(), 5);
  if (fd < 0) {
    std::fprintf(stderr, "download of %s refused: %s\n", t.name.c_str(), std::strerror(errno));
    webkit_download_cancel(download);
    return TRUE;
  }
  ::close(fd);
  t.temporary = pattern;
  webkit_download_set_allow_overwrite(download, TRUE);  // only our own reserved, empty file
  webkit_download_set_destination(download, t.temporary.c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto& t = *static_cast<Transfer*>(data);
  t.failed = true;
  remove_leftovers(t);
  t.temporary.clear();
  std::fprintf(stderr, "download of %s failed: %s\n", t.name.c_str(), error ? error->message : "unknown error");
}

void on_finished(WebKitDownload*, gpointer data) {
  auto& t = *static_cast<Transfer*>(data);
  if (!t.failed && !t.temporary.empty() && !move_to_free_name(t)) remove_leftovers(t);
  t.temporary.clear();  // saved or cleaned up: nothing left to remove at exit
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  auto* transfer = new Transfer;
  g_running.insert(transfer);
  g_object_set_data_full(G_OBJECT(download), "vexa-transfer", transfer, [](gpointer p) {
    g_running.erase(static_cast<Transfer*>(p));
    delete static_cast<Transfer*>(p);
  });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), transfer);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), transfer);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), transfer);
}

}  // namespace

void remove_unfinished_downloads() {
  for (Transfer* t : g_running) remove_leftovers(*t);
}

void save_downloads_to_user_folder(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace vexa::fw::detail
