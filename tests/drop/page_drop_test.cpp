// Files across the border between the desktop and the page, in the real window under a virtual
// display, in a private network namespace. Another process (drag_peer) plays the file manager:
// it drags text/uri-list lists of real files in, or takes what the page's own drags hand out.
// The pointer is moved by xdotool; pages report to a loopback server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../shell/process.hpp"
#include "../support/reports.hpp"
#include "../support/scenario_server.hpp"
#include "../support/window_probe.hpp"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Tells the page which test page to show, serves the remote frame and collects reports.
class TestServer : public ScenarioServer {
 public:
  explicit TestServer(std::string scenario)
      : ScenarioServer(5174, std::move(scenario), [](httplib::Server& server) {
        server.Get("/drop-frame", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(kFrame, "text/html");
        });
        server.Get("/input-frame", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(kInputFrame, "text/html");
        });
      }) {}

 private:
  // A frame of another origin that would take any file: it records every drag event it gets and
  // tells them when asked.
  static constexpr const char* kFrame = R"JS(<!doctype html><html><body style="margin:0;height:100vh"><script>
const seen = [];
['dragenter', 'dragover', 'dragleave', 'drop'].forEach((t) => addEventListener(t, (e) => {
  seen.push([t, Array.from((e.dataTransfer && e.dataTransfer.files) || [], (f) => f.name)]);
  e.preventDefault();
}, true));
addEventListener('message', (e) => {
  if (e.data === 'tell') fetch('/report-frame', {method: 'POST', body: JSON.stringify(seen)});
});
parent.postMessage('frame-ready', '*');
</script></body></html>)JS";

  // A frame of another origin filled with a file input that takes whatever WebKit gives it: it
  // records every drag event (one dragover of a run) with what it carried, and what the input
  // took, bytes too, and tells them when asked.
  static constexpr const char* kInputFrame = R"JS(<!doctype html><html><body style="margin:0;height:100vh">
<input type="file" multiple style="display:block;width:100%;height:100%"><script>
const input = document.querySelector('input');
const seen = [];
let overs = 0;
['dragenter', 'dragover', 'dragleave', 'drop'].forEach((t) => addEventListener(t, (e) => {
  overs = t === 'dragover' ? overs + 1 : 0;
  if (overs > 1) return;
  const dt = e.dataTransfer;
  const entry = [t, Array.from(dt.types), Array.from(dt.files, (f) => f.name)];
  if (t === 'drop') entry.push(Array.from(dt.types, (type) => dt.getData(type)));
  seen.push(entry);
}, true));
const taken = [];
input.addEventListener('change', async () => {
  for (const f of input.files) {
    try { taken.push([f.name, await f.text()]); } catch (e) { taken.push([f.name, String(e)]); }
  }
  fetch('/report-frame-input', {method: 'POST', body: JSON.stringify(taken)});
});
addEventListener('message', (e) => {
  if (e.data === 'tell')
    fetch('/report-frame', {method: 'POST', body: JSON.stringify({seen, files: Array.from(input.files, (f) => f.name), taken})});
});
parent.postMessage('frame-ready', '*');
</script></body></html>)JS";
};

int run(const std::string& command) { return std::system(command.c_str()); }

// Polls a process's log for a line; the log is the process's own output, written as it happens.
bool wait_line(const std::string& path, const std::function<bool(const std::string&)>& want,
               std::chrono::seconds bound = 60s, std::size_t from_line = 0) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n)
      if (n >= from_line && want(line)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::size_t line_count(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) ++n;
  return n;
}

struct App {
  std::string home = make_temp_dir();
  std::string runtime = home + "/run";  // where the shell keeps what lives for a session
  Spawned process;

  explicit App(bool drag_drop = true) {
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    process = spawn({VEXA_DROP_APP},
                    {{"HOME", home},
                     {"XDG_DATA_HOME", home + "/data"},
                     {"XDG_CACHE_HOME", home + "/cache"},
                     {"XDG_RUNTIME_DIR", runtime},
                     {"VEXA_TEST_DRAG_DROP", drag_drop ? "1" : "0"}},
                    home + "/app.log");
  }
  ~App() { kill_and_reap(process); }
  std::string log() const { return read_file(home + "/app.log"); }
};

// The other application: a window at the screen's corner.
struct Peer {
  std::string dir = make_temp_dir();
  std::string log = dir + "/peer.log";
  Spawned process;

  explicit Peer(std::vector<std::string> args) {
    args.insert(args.begin(), VEXA_DRAG_PEER);
    process = spawn(args, {}, log);
    if (!wait_line(log, [](const std::string& l) { return l == "ready"; })) ADD_FAILURE() << "drag peer not ready";
  }
  ~Peer() { kill_and_reap(process); }
  // Whether the target now takes the drag (a non-zero action after line `from_line`).
  bool wait_taken(std::size_t from_line) {
    return wait_line(log, [](const std::string& l) { return l.starts_with("action ") && l != "action 0"; }, 1s,
                     from_line);
  }
  // Whether the target has answered `n` positions after line `from_line`, whatever it answered.
  bool wait_answers(std::size_t from_line, int n) {
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::ssize(lines(from_line, "status ")) >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The lines after line `from_line` that start with `prefix`.
  std::vector<std::string> lines(std::size_t from_line, std::string_view prefix) const {
    std::vector<std::string> found;
    std::ifstream in(log);
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n)
      if (n >= from_line && line.starts_with(prefix)) found.push_back(line);
    return found;
  }
  // "ok" or "failed" once the drag started after line `from_line` has ended.
  std::string wait_end(std::size_t from_line) {
    std::string result;
    wait_line(
        log,
        [&](const std::string& l) {
          if (!l.starts_with("end ")) return false;
          result = l.substr(4);
          return true;
        },
        60s, from_line);
    return result;
  }
};

std::string file_uri(const fs::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// ASCII text as UTF-16 of either byte order.
std::string utf16(std::string_view ascii, std::endian order) {
  std::string out;
  for (char c : ascii) {
    out += order == std::endian::little ? c : '\0';
    out += order == std::endian::little ? '\0' : c;
  }
  return out;
}

struct Point {
  int x, y;
};

// The test window's top-left corner on the screen (no window manager: no frame around it).
Point window_origin() {
  const std::string out = capture(
      "xdotool search --sync --onlyvisible --name '^drop test$' getwindowgeometry --shell | grep -E '^(X|Y)='");
  Point p{-1, -1};
  std::sscanf(out.c_str(), "X=%d\nY=%d", &p.x, &p.y);
  return p;
}

std::string xy(Point p) { return std::to_string(p.x) + " " + std::to_string(p.y); }

// Presses at `from`, then for each step moves to its point and waits for its condition (the
// target has seen the position: the source sends the next one only once it is answered), and
// releases after the last.
struct Step {
  Point at;
  std::function<bool()> seen = [] { return true; };
};
void drag(Point from, const std::vector<Step>& steps) {
  ASSERT_EQ(run("xdotool mousemove " + xy(from) + " mousedown 1 mousemove " + xy({from.x + 12, from.y + 12}) +
                " mousemove " + xy({from.x + 24, from.y + 24})),
            0);
  bool ready = true;
  for (const auto& step : steps) {
    run("xdotool mousemove " + xy({step.at.x - 4, step.at.y - 4}) + " mousemove " + xy(step.at));
    // A drag the page starts begins a moment after the press, and a position is only sent once
    // the last one was answered: the pointer goes on moving a pixel until the target has seen it.
    bool seen = step.seen();
    for (int i = 0; i < 60 && !seen; ++i) {
      run("xdotool mousemove " + xy({step.at.x + (i % 2), step.at.y}));
      seen = step.seen();
    }
    ready = ready && seen;
  }
  run("xdotool mouseup 1");
  ASSERT_TRUE(ready);
}

Point on_page(Point origin, int x, int y) { return {origin.x + x, origin.y + y}; }

struct TestFile {
  fs::path path;
  std::string bytes;
};

std::vector<TestFile> write_files(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<TestFile> out;
  for (const auto& [name, bytes] : files) {
    fs::path p = fs::path(dir) / name;
    std::ofstream(p, std::ios::binary) << bytes;
    out.push_back({p, bytes});
  }
  return out;
}

std::vector<std::string> source_args(const std::vector<TestFile>& files) {
  std::vector<std::string> args{"source"};
  for (const auto& f : files) args.push_back(file_uri(f.path));
  return args;
}

constexpr Point kSource{100, 100};

// Drops files from the other application onto the middle of the page and returns the page's
// report of the drop; checks the hover saw "Files".
std::optional<json> drop_files(TestServer& server, const App& app, Peer& peer, const std::vector<TestFile>& files,
                               std::string* end = nullptr) {
  server.reports.forget("over");
  server.reports.forget("drop");
  const Point origin = window_origin();
  const std::size_t from = line_count(peer.log);
  std::optional<json> over;
  drag(kSource, {{on_page(origin, 400, 300), [&] {
                   over = server.reports.wait("over", 1s);
                   return over.has_value() && peer.wait_taken(from);
                 }}});
  if (!over) return std::nullopt;
  EXPECT_NE(std::find((*over)["types"].begin(), (*over)["types"].end(), "Files"), (*over)["types"].end())
      << over->dump();
  EXPECT_EQ((*over)["files"].size(), files.size()) << over->dump();
  auto dropped = server.reports.wait("drop", 60s);
  const std::string ended = peer.wait_end(from);
  if (end) *end = ended;
  EXPECT_TRUE(dropped) << app.log();
  return dropped;
}

TEST(PageDrop, DesktopFilesArriveWithNamesSizesAndBytes) {
  TestServer server("files");
  App app;
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
  const std::string dir = make_temp_dir();
  std::string binary("\x00\x01\xfe\xff\r\n\"\\", 8);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
  };
  const Case cases[] = {
      {"a space and non-ASCII in the names",
       {{"clip one.txt", "first file\n"}, {"Übung – ä\"q.bin", binary}}},
      {"several files",
       {{"a.wav", "RIFF...."}, {"b.png", "\x89PNG"}, {"c.txt", ""}, {"d e f", "d"}, {"e%20.txt", "percent"}, {"g#h?.txt", "hash"}, {"%2e%2e%2fx", "dots"},
        {"f.json", "{}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto files = write_files(dir, c.files);
    Peer peer(source_args(files));
    std::string end;
    auto r = drop_files(server, app, peer, files, &end);
    ASSERT_TRUE(r) << app.log();
    EXPECT_EQ(end, "ok");
    EXPECT_EQ((*r)["trusted"], false);
    EXPECT_EQ((*r)["count"], files.size()) << r->dump();
    EXPECT_EQ((*r)["types"], json::array({"Files"})) << r->dump();
    // Where the pointer was when the page last answered: on the last few pixels of its way.
    EXPECT_NEAR((*r)["x"].get<double>(), 398, 2) << r->dump();
    EXPECT_NEAR((*r)["y"].get<double>(), 298, 2) << r->dump();
    ASSERT_EQ((*r)["files"].size(), files.size()) << r->dump();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& got = (*r)["files"][i];
      EXPECT_EQ(got["name"], files[i].path.filename().string());
      EXPECT_EQ(got["size"], files[i].bytes.size());
      EXPECT_EQ(got["hex"], to_hex(files[i].bytes));
    }
  }
}

// Resident memory of the app and every process below it (its web and network processes), KiB.
long tree_rss_kib(pid_t root) {
  const std::string out = capture("ps -e -o pid=,ppid=,rss=");
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, long> rss;
  std::istringstream in(out);
  pid_t pid, ppid;
  long kib;
  while (in >> pid >> ppid >> kib) {
    children[ppid].push_back(pid);
    rss[pid] = kib;
  }
  long total = 0;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    total += rss[p];
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return total;
}

TEST(PageDrop, LargeFileArrivesFromDisk) {
  TestServer server("files");
  App app;
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
  const std::string dir = make_temp_dir();
  const fs::path big = fs::path(dir) / "big take.mov";
  {
    std::ofstream out(big, std::ios::binary);
    out.seekp(2'000'000'000);
    out << "MARKER!!";
  }
  fs::resize_file(big, 2ull << 30);
  const std::vector<TestFile> files{{big, ""}};
  Peer peer(source_args(files));
  const long before = tree_rss_kib(app.process.pid);
  auto r = drop_files(server, app, peer, files);
  ASSERT_TRUE(r);
  const long after = tree_rss_kib(app.process.pid);
  ASSERT_EQ((*r)["files"].size(), 1u) << r->dump();
  EXPECT_EQ((*r)["files"][0]["size"], 2ull << 30);
  EXPECT_EQ((*r)["files"][0]["at2e9"], to_hex("MARKER!!"));
  // Handed over as a file on disk: the processes hold nothing like its 2 GiB.
  EXPECT_LT(after - before, 256 * 1024) << before << " KiB before, " << after << " KiB after";
}

// Opens and reads of the files while watched.
class FileWatch {
 public:
  explicit FileWatch(const std::vector<TestFile>& files) : fd_(inotify_init1(IN_NONBLOCK)) {
    for (const auto& f : files) inotify_add_watch(fd_, f.path.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~FileWatch() { ::close(fd_); }
  bool touched() {
    char buf[4096];
    return ::read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_;
};

TEST(PageDrop, RefusedDropTouchesNoFile) {
  TestServer server("refuse");
  App app;
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
  const std::string dir = make_temp_dir();
  auto files = write_files(dir, {{"secret.txt", "not for a page that refuses"}});
  Peer peer(source_args(files));
  FileWatch watch(files);
  const Point origin = window_origin();
  std::optional<json> over;
  drag(kSource, {{on_page(origin, 300, 200)}, {on_page(origin, 400, 300), [&] {
                   over = server.reports.wait("over", 1s);
                   return over.has_value();
                 }}});
  EXPECT_EQ(peer.wait_end(0), "failed");
  // A refused drop ends the hover with a leave, as in a browser.
  EXPECT_TRUE(server.reports.wait("leave", 1s)) << app.log();
  EXPECT_FALSE(server.reports.wait("drop", 0ms));
  EXPECT_FALSE(watch.touched());
}

// A frame of another origin beside a zone of the page: the frame gets no event and no file, in
// a drop on it or beside it, and the zone still takes drops.
TEST(PageDrop, FrameOfAnotherOriginGetsNothing) {
  TestServer server("frame");
  App app;
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
  const std::string dir = make_temp_dir();
  auto files = write_files(dir, {{"clip.txt", "for the page only"}});
  Peer peer(source_args(files));
  FileWatch watch(files);
  const Point origin = window_origin();
  auto over_zone = [&] {
    auto r = server.reports.wait("over", 1s);
    return r && (*r)["id"] == "zone";
  };
  // In over the page's own zone, then over the frame, and dropped there.
  drag(kSource, {{on_page(origin, 600, 300), over_zone},
                 {on_page(origin, 200, 300), [&] { return server.reports.wait("leave", 1s).has_value(); }}});
  ASSERT_FALSE(HasFailure()) << app.log() << read_file(peer.log);
  EXPECT_EQ(peer.wait_end(0), "failed");
  EXPECT_FALSE(watch.touched());
  // A second drop, on the page's zone, asks the frame what it saw in both.
  const std::size_t from = line_count(peer.log);
  server.reports.forget("over");
  drag(kSource, {{on_page(origin, 600, 300)}, {on_page(origin, 620, 320), [&] { return over_zone() && peer.wait_taken(from); }}});
  ASSERT_FALSE(HasFailure()) << app.log() << read_file(peer.log);
  EXPECT_EQ(peer.wait_end(from), "ok");
  auto top = server.reports.wait("drop", 60s);
  ASSERT_TRUE(top) << app.log();
  EXPECT_EQ((*top)["files"], json::array({"clip.txt"}));
  for (const auto& event : (*top)["seen"]) EXPECT_EQ(event[1], "zone") << top->dump();
  auto frame = server.reports.wait("frame", 60s);
  ASSERT_TRUE(frame) << app.log();
  EXPECT_EQ(*frame, json::array()) << frame->dump();
}

// The page's own drags, with the window's setting on and off: /etc/passwd offered in every form
// a page can set reaches neither its own file input nor another application; JSON still moves
// inside the page; a click on the file input still opens the file dialog.
TEST(PageDrop, OwnDragsCarryNoLocalFile) {
  for (bool setting : {true, false}) {
    SCOPED_TRACE(setting ? "drag-and-drop on" : "drag-and-drop off");
    TestServer server("own");
    App app(setting);
    ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
    const Point origin = window_origin();

    // In-page drags: released once the page has had a dragover at the target.
    auto over_in = [&](Point at, const char* id) {
      server.reports.forget("over1");
      return std::vector<Step>{{at, [&server, id] {
        auto r = server.reports.wait("over1", 1s);
        return r && (*r)["id"] == id;
      }}};
    };
    drag(on_page(origin, 100, 100), over_in(on_page(origin, 550, 100), "input"));
    auto end = server.reports.wait("dragend", 60s);
    ASSERT_TRUE(end) << app.log();
    EXPECT_EQ(*end, json({{"id", "passwd"}, {"files", json::array()}}));
    EXPECT_FALSE(server.reports.wait("input", 0ms));

    server.reports.forget("dragend");
    drag(on_page(origin, 100, 400), over_in(on_page(origin, 550, 400), "zone"));
    auto zone = server.reports.wait("zone", 60s);
    ASSERT_TRUE(zone) << app.log();
    EXPECT_EQ(*zone, json({{"json", "{\"clip\":7}"}, {"text", "clip 7"}, {"files", 0}}));
    ASSERT_TRUE(server.reports.wait("dragend", 60s));

    // Out to another application: the drag of every form, and the one whose HTML WebKit keeps as
    // UTF-16.
    for (const Point from : {on_page(origin, 100, 100), on_page(origin, 100, 575)}) {
      SCOPED_TRACE(from.y);
      Peer target({"target"});
      server.reports.forget("dragend");
      auto moved = [&target](std::size_t n) {
        return [&target, n] {
          return wait_line(target.log, [](const std::string& l) { return l == "motion"; }, 1s, n);
        };
      };
      drag(from, {{kSource, moved(1)}, {{kSource.x + 5, kSource.y + 5}, moved(2)}});
      ASSERT_TRUE(wait_line(target.log, [](const std::string& l) { return l == "done"; })) << read_file(target.log);
      const std::string got = read_file(target.log);
      if (from.y < 300) {
        EXPECT_NE(got.find("data text/uri-list"), std::string::npos) << got;
      }
      EXPECT_NE(got.find("data org.webkitgtk.WebKit.custom-pasteboard-data"), std::string::npos) << got;
      for (const char* word : {"file:", "FILE:"}) {
        EXPECT_EQ(got.find(to_hex(word)), std::string::npos) << got;
        EXPECT_EQ(got.find(to_hex(utf16(word, std::endian::little))), std::string::npos) << got;
        EXPECT_EQ(got.find(to_hex(utf16(word, std::endian::big))), std::string::npos) << got;
      }
      EXPECT_EQ(got.find(to_hex("passwd\"")), std::string::npos) << got;
    }

    run("xdotool mousemove " + xy(on_page(origin, 550, 100)) + " click 1");
    ASSERT_TRUE(server.reports.wait("click", 60s)) << app.log();
    EXPECT_TRUE(press_until_closed("Select File", "Escape", Focus::take)) << app.log();
  }
}

// With the setting off, a desktop drop is WebKit's: this WebKit hands the page no files.
TEST(PageDrop, SettingOffLeavesDropsToWebKit) {
  TestServer server("files");
  App app(false);
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
  const std::string dir = make_temp_dir();
  auto files = write_files(dir, {{"clip.txt", "desktop"}});
  Peer peer(source_args(files));
  const Point origin = window_origin();
  drag(kSource, {{on_page(origin, 300, 200)},
                 {on_page(origin, 400, 300), [&] { return server.reports.wait("over", 1s).has_value(); }}});
  auto r = server.reports.wait("drop", 60s);
  ASSERT_TRUE(r) << app.log();
  EXPECT_EQ((*r)["trusted"], true);
  EXPECT_EQ((*r)["count"], 0);
  EXPECT_EQ(std::find((*r)["types"].begin(), (*r)["types"].end(), "Files"), (*r)["types"].end()) << r->dump();
}

// Names of files and folders that are not UTF-8: the page gets each file with its bytes, named as
// a browser shows such a name (each ill-formed sequence one U+FFFD), two that show the same name
// both. The hover placeholders carry the same names.
TEST(PageDrop, NamesThatAreNotUtf8ArriveWithTheirBytes) {
  TestServer server("files");
  App app;
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
  const std::string dir = make_temp_dir();
  fs::create_directory(fs::path(dir) / "folder\xff");
  const std::string fffd = "\xef\xbf\xbd";
  const struct {
    const char* name;
    std::string shown;
    std::string bytes;
  } cases[] = {
      {"n\xff" "ame.txt", "n" + fffd + "ame.txt", "first"},
      {"folder\xff/inside.txt", "inside.txt", "in a folder whose name is not UTF-8"},
      {"cut\xe2\x82.txt", "cut" + fffd + ".txt", "a sequence cut short"},
      {"same\xfe.txt", "same" + fffd + ".txt", "one of two"},
      {"same\xfd.txt", "same" + fffd + ".txt", "the other of two"},
      {"plain %41.txt", "plain %41.txt", "plain"},
  };
  std::vector<std::pair<std::string, std::string>> specs;
  for (const auto& c : cases) specs.emplace_back(c.name, c.bytes);
  auto files = write_files(dir, specs);
  Peer peer(source_args(files));
  std::string end;
  auto r = drop_files(server, app, peer, files, &end);
  ASSERT_TRUE(r) << app.log();
  EXPECT_EQ(end, "ok");
  auto over = server.reports.wait("over", 0ms);
  ASSERT_TRUE(over);
  ASSERT_EQ((*r)["files"].size(), std::size(cases)) << r->dump();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].shown);
    const auto& got = (*r)["files"][i];
    EXPECT_EQ(got["name"], cases[i].shown);
    EXPECT_EQ(got["size"], cases[i].bytes.size());
    EXPECT_EQ(got["hex"], to_hex(cases[i].bytes)) << got.dump();
    EXPECT_EQ((*over)["files"][i][0], cases[i].shown);
  }
}

// A file that went away (or became a folder) between the hover and the drop is left out and the
// others still arrive; a drop with none left is refused.
TEST(PageDrop, FilesGoneAtTheDropAreLeftOut) {
  TestServer server("files");
  App app;
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
  const std::string dir = make_temp_dir();
  const Point origin = window_origin();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string gone;  // removed once the page has seen the hover
    bool folder;       // and a folder put in its place
    std::vector<std::string> arrive;
  };
  const Case cases[] = {
      {"one of two removed", {{"kept.txt", "kept"}, {"gone.txt", "gone"}}, "gone.txt", false, {"kept.txt"}},
      {"one replaced by a folder", {{"was-file", "x"}, {"other.txt", "other"}}, "was-file", true, {"other.txt"}},
      {"the only one removed", {{"alone.txt", "alone"}}, "alone.txt", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto files = write_files(dir, c.files);
    Peer peer(source_args(files));
    server.reports.forget("over");
    server.reports.forget("drop");
    server.reports.forget("leave");
    const std::size_t from = line_count(peer.log);
    drag(kSource, {{on_page(origin, 400, 300), [&] {
                      if (!server.reports.wait("over", 1s) || !peer.wait_taken(from)) return false;
                      fs::remove(fs::path(dir) / c.gone);
                      if (c.folder) fs::create_directory(fs::path(dir) / c.gone);
                      return true;
                    }}});
    ASSERT_FALSE(HasFailure()) << app.log();
    // GTK tells the source of a drop the target refused as of one it took: the answer itself.
    EXPECT_EQ(peer.wait_end(from), "ok");
    EXPECT_EQ(peer.lines(from, "finished "), std::vector<std::string>{c.arrive.empty() ? "finished 0" : "finished 1"});
    if (c.arrive.empty()) {
      EXPECT_TRUE(server.reports.wait("leave", 60s)) << app.log();
      EXPECT_FALSE(server.reports.wait("drop", 0ms));
      continue;
    }
    auto r = server.reports.wait("drop", 60s);
    ASSERT_TRUE(r) << app.log();
    ASSERT_EQ((*r)["files"].size(), c.arrive.size()) << r->dump();
    for (std::size_t i = 0; i < c.arrive.size(); ++i) {
      EXPECT_EQ((*r)["files"][i]["name"], c.arrive[i]);
      EXPECT_FALSE((*r)["files"][i].contains("error")) << r->dump();
    }
    fs::remove_all(fs::path(dir) / c.gone);
  }
}

// The shell's folders of links for names that are not UTF-8, in the session's runtime folder.
std::vector<fs::path> drop_folders(const App& app) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(app.runtime))
    if (e.path().filename().string().starts_with("vexa-drop-")) found.push_back(e.path());
  return found;
}

// The links live as long as the document that got the files can read them: they go with it (a
// reload), and with the shell.
TEST(PageDrop, LinksForNamesGoWithTheDocument) {
  TestServer server("reload");
  App app;
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
  const std::string dir = make_temp_dir();
  auto files = write_files(dir, {{"take\xff.txt", "bytes"}});
  Peer peer(source_args(files));
  server.reports.forget("ready");
  auto r = drop_files(server, app, peer, files);
  ASSERT_TRUE(r) << app.log();
  EXPECT_EQ((*r)["files"][0]["hex"], to_hex("bytes"));
  // The page loads itself again once it has told of the drop.
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
  EXPECT_EQ(drop_folders(app), std::vector<fs::path>{});
}

TEST(PageDrop, LinksForNamesGoWhenTheShellExits) {
  TestServer server("files");
  App app;
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
  const std::string dir = make_temp_dir();
  auto files = write_files(dir, {{"take\xff.txt", "bytes"}});
  Peer peer(source_args(files));
  auto r = drop_files(server, app, peer, files);
  ASSERT_TRUE(r) << app.log();
  // While the page may read the file: one private folder holding a link named as the page sees it.
  const auto folders = drop_folders(app);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(fs::status(folders[0]).permissions(), fs::perms::owner_all);
  std::vector<std::string> links;
  for (const auto& e : fs::recursive_directory_iterator(folders[0]))
    if (e.is_symlink()) links.push_back(e.path().filename().string());
  EXPECT_EQ(links, std::vector<std::string>{"take\xef\xbf\xbd.txt"});
  ::kill(app.process.pid, SIGTERM);
  EXPECT_EQ(wait_for(app.process, 60s), 0) << app.log();
  app.process = {};
  EXPECT_EQ(drop_folders(app), std::vector<fs::path>{});
}

// Another application's drags that name a file in a form other than a plain local uri-list line:
// another host (spelled plainly or escaped), a space outside ASCII before it, an http link at the
// first request and the file at later ones, a uri-list whose data claims another type, the text
// targets, a Netscape URL, a tab inside the scheme. Dropped on a frame of another origin filled
// with its file input, and on the local page's own file input: nothing of them reaches either
// document, and a local file dropped afterwards still goes through the shell's own drop.
TEST(PageDrop, FilesNamedInOtherFormsReachNoDocument) {
  TestServer server("inputs");
  App app;
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
  const std::string dir = make_temp_dir();
  const std::string secret = write_files(dir, {{"secret.txt", "SECRET"}})[0].path.string();
  const std::string uri = "file://" + secret;
  const std::vector<std::vector<std::string>> forms = {
      {"file://otherhost.example" + secret},
      {"file://%6Ftherhost.example" + secret},
      {"\xe3\x80\x80" + uri},
      {"--later", uri, "http://example.com/x"},
      {"--target", "text/uri-list", "--target", "text/plain", "--target", "text/html", "--later", uri,
       "http://example.com/x"},
      {"--type", "UTF8_STRING", uri},
      {"--target", "UTF8_STRING", "--target", "text/plain", uri},
      {"--target", "_NETSCAPE_URL", uri},
      {"fi\tle://" + secret},
  };
  const Point origin = window_origin();
  for (const auto& form : forms) {
    for (int x : {200, 600}) {
      SCOPED_TRACE(testing::PrintToString(form) + (x < 400 ? " on the frame" : " on the page's input"));
      std::vector<std::string> args{"source"};
      args.insert(args.end(), form.begin(), form.end());
      Peer peer(args);
      const std::size_t from = line_count(peer.log);
      // Released once the window has answered two positions: by then WebKit, had it been given
      // the drag, would have shown it to the document under the pointer.
      ASSERT_NO_FATAL_FAILURE(drag(kSource, {{on_page(origin, x, 300), [&] { return peer.wait_answers(from, 2); }}}))
          << app.log() << read_file(peer.log);
      EXPECT_EQ(peer.wait_end(from), "failed") << read_file(peer.log);
      EXPECT_EQ(peer.lines(from, "action "), std::vector<std::string>{}) << read_file(peer.log);
    }
  }
  // The shell's own drop onto the page asks both documents what they got.
  auto probe = write_files(dir, {{"probe.txt", "probe"}});
  Peer peer(source_args(probe));
  const std::size_t from = line_count(peer.log);
  drag(kSource, {{on_page(origin, 600, 300), [&] { return server.reports.wait("over", 1s) && peer.wait_taken(from); }}});
  auto page = server.reports.wait("page", 60s);
  ASSERT_TRUE(page) << app.log();
  EXPECT_EQ((*page)["dropped"], json::array({"probe.txt"}));
  EXPECT_EQ((*page)["input"], json::array());
  for (const auto& event : (*page)["seen"]) EXPECT_EQ(event[1], false) << "WebKit showed the page a drag: " << page->dump();
  auto frame = server.reports.wait("frame", 60s);
  ASSERT_TRUE(frame) << app.log();
  EXPECT_EQ(*frame, json({{"seen", json::array()}, {"files", json::array()}, {"taken", json::array()}}));
  EXPECT_FALSE(server.reports.wait("frame-input", 0ms));
  EXPECT_FALSE(server.reports.wait("input", 0ms));
}

// What WebKit reads of a drag from another application that the shell hands over, pinned: after
// the shell's own read of the uri-list, WebKit asks again for every target it knows, each time the
// pointer enters, and for nothing at the drop; so every delivery is decided, not the first.
// A link still reaches the page.
TEST(PageDrop, WebKitReadsAHandedOverDragAgainAtEachEntry) {
  TestServer server("files");
  App app;
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
  Peer peer({"source", "--target", "text/uri-list", "--target", "text/plain;charset=utf-8", "--target", "text/html",
             "--target", "_NETSCAPE_URL", "--target", "UTF8_STRING", "http://example.com/x"});
  const Point origin = window_origin();
  auto webkit_over = [&] {
    auto r = server.reports.wait("over", 1s);
    return r && (*r)["types"].size() > 0;
  };
  std::size_t entered = 0, released = 0;
  drag(kSource, {{on_page(origin, 400, 300), webkit_over},
                 {{kSource.x + 10, kSource.y}, [&] {
                    if (!server.reports.wait("leave", 1s)) return false;
                    server.reports.forget("over");
                    entered = line_count(peer.log);
                    return true;
                  }},
                 {on_page(origin, 420, 320), [&] {
                    if (!webkit_over()) return false;
                    released = line_count(peer.log);
                    return true;
                  }}});
  ASSERT_FALSE(HasFailure()) << app.log() << read_file(peer.log);
  auto r = server.reports.wait("drop", 60s);
  ASSERT_TRUE(r) << app.log();
  EXPECT_EQ((*r)["trusted"], true);
  EXPECT_TRUE((*r)["uriList"].get<std::string>().starts_with("http://example.com/x")) << r->dump();
  EXPECT_EQ(peer.wait_end(0), "ok");
  const std::vector<std::string> webkit_reads = {"get _NETSCAPE_URL", "get text/html",
                                                 "get text/plain;charset=utf-8", "get text/uri-list"};
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const auto first = peer.lines(0, "get ");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], "get text/uri-list");  // the shell's
  EXPECT_EQ(sorted({first.begin() + 1, first.begin() + 1 + std::min<std::size_t>(4, first.size() - 1)}),
            webkit_reads);
  const auto again = peer.lines(entered, "get ");
  EXPECT_EQ(sorted({again.begin(), again.begin() + std::min<std::size_t>(4, again.size())}), webkit_reads);
  EXPECT_EQ(peer.lines(released, "get "), std::vector<std::string>{});
}

}  // namespace
}  // namespace vexa::test
