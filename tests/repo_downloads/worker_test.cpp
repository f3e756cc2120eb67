#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "repo_downloads/catalog.hpp"
#include "repo_downloads/download_jobs.hpp"
#include "repo_downloads/downloads.hpp"
#include "repo_downloads/http_stream.hpp"
#include "support.hpp"

namespace vexa::repo {
namespace {

using namespace std::chrono_literals;
using test::FakeHost;
using test::Sandbox;
using test::ZipEntry;
namespace fs = std::filesystem;

const std::string kId = "catt";

std::string sample_archive() {
  return test::make_zip({{.name = "catt-main/", .folder = true},
                         {.name = "catt-main/README.md", .content = "# catt\n"},
                         {.name = "catt-main/src/", .folder = true},
                         {.name = "catt-main/src/model.py", .content = std::string(200'000, 'm')},
                         {.name = "catt-main/docs/deep/note.txt", .content = "no folder entry before me"}});
}

// Runs one download to its end, recording every distinct status the page would have seen.
struct Run {
  std::vector<std::string> seen;
  JobState last;
};

Run run_download(const CodeHostingHosts& hosts, WorkerLimits limits = {}) {
  Run run;
  auto started = repo_downloads_start(kId, hosts, limits);
  EXPECT_TRUE(started) << started.error();
  if (!started) return run;
  run.seen.push_back(started->status);
  while (download_worker_running(kId)) {
    if (auto s = repo_downloads_status(kId); s && s->status != run.seen.back()) run.seen.push_back(s->status);
    std::this_thread::sleep_for(1ms);
  }
  if (auto s = repo_downloads_status(kId); s && s->status != run.seen.back()) run.seen.push_back(s->status);
  run.last = find_download_job(kId).value_or(JobState{"<none>"});
  return run;
}

std::set<std::string> addons_listing(const fs::path& addons) {
  std::set<std::string> names;
  if (!fs::exists(addons)) return names;
  for (const auto& e : fs::directory_iterator(addons)) names.insert(e.path().filename().string());
  return names;
}

TEST(Worker, DownloadsExtractsAndPlacesTheRepository) {
  Sandbox box;
  std::string archive = sample_archive();
  std::vector<std::string> requests;
  std::mutex m;
  FakeHost host;
  host.server().Get(R"(/repos/abjadai/catt)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(m);
    requests.push_back(req.path + " UA=" + req.get_header_value("User-Agent") + " Accept=" + req.get_header_value("Accept"));
    res.set_content(R"({"default_branch":"feature/x"})", "application/json");
  });
  host.server().Get(R"(/abjadai/catt/zip/refs/heads/feature/x)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(m);
    requests.push_back(req.path + " UA=" + req.get_header_value("User-Agent") + " Accept=" + req.get_header_value("Accept"));
    res.set_content(archive, "application/zip");
  });
  auto run = run_download(host.hosts());
  EXPECT_EQ(run.last.status, "downloaded");
  EXPECT_EQ(run.last.error, std::nullopt);
  EXPECT_EQ(run.last.total, archive.size());
  EXPECT_EQ(run.last.bytes, 0u) << "bytes restart at 0 for extraction";
  // The states the page saw come in this order; which of them a poll catches (the start's own
  // answer included) depends on how the worker thread is scheduled.
  const std::vector<std::string> order = {"queued", "downloading", "extracting", "downloaded"};
  auto next = order.begin();
  for (const auto& state : run.seen) {
    next = std::find(next, order.end(), state);
    ASSERT_NE(next, order.end()) << state << " out of order";
  }
  EXPECT_EQ(run.seen.back(), "downloaded");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "/repos/abjadai/catt UA=Vexa-Studio/0.6.30 Accept=application/vnd.github+json");
  EXPECT_EQ(requests[1], "/abjadai/catt/zip/refs/heads/feature/x UA=Vexa-Studio/0.6.30 Accept=*/*");

  fs::path f = box.addons() / kId;
  EXPECT_EQ(test::read_file(f / "README.md"), "# catt\n");
  EXPECT_EQ(test::read_file(f / "src/model.py").size(), 200'000u);
  EXPECT_EQ(test::read_file(f / "docs/deep/note.txt"), "no folder entry before me");
  EXPECT_EQ(addons_listing(box.addons()), std::set<std::string>{kId}) << "no temporaries left";
  auto s = repo_downloads_status(kId);
  EXPECT_EQ(s->status, "downloaded");
  EXPECT_EQ(s->percent, 100u);

  // Remove drops it again.
  EXPECT_EQ(repo_downloads_remove(kId)->status, "available");
  EXPECT_TRUE(addons_listing(box.addons()).empty());
}

struct Failure {
  const char* what;
  int repo_status;  // 0: a normal reply
  std::string repo_body;
  int archive_status;
  std::string error;
};

TEST(Worker, FailuresOfEitherRequest) {
  const std::string ok = R"({"default_branch":"main"})";
  Failure cases[] = {
      {"repo 403", 403, ok, 0, "rate_limited"},
      {"repo 429", 429, ok, 0, "rate_limited"},
      {"repo 404", 404, ok, 0, "not_found"},
      {"repo 500", 500, ok, 0, "failed"},
      {"archive 403", 0, ok, 403, "rate_limited"},
      {"archive 429", 0, ok, 429, "rate_limited"},
      {"archive 404", 0, ok, 404, "not_found"},
      {"archive 500", 0, ok, 500, "failed"},
      {"archive 418", 0, ok, 418, "failed"},
      {"no default_branch", 0, R"({"name":"catt"})", 0, "no_default_branch"},
      {"default_branch not a string", 0, R"({"default_branch":7})", 0, "no_default_branch"},
      {"default_branch null", 0, R"({"default_branch":null})", 0, "no_default_branch"},
      {"reply is an array", 0, R"(["main"])", 0, "no_default_branch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    fs::create_directories(box.addons() / kId);  // an empty F from before goes too
    FakeHost host;
    host.server().Get(R"(/repos/.*)", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.repo_status ? c.repo_status : 200;
      res.set_content(c.repo_body, "application/json");
    });
    host.server().Get(R"(/abjadai/.*)", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.archive_status ? c.archive_status : 200;
      res.set_content(c.archive_status ? "nope" : sample_archive(), "application/zip");
    });
    auto run = run_download(host.hosts());
    EXPECT_EQ(run.last.status, "error");
    EXPECT_EQ(run.last.error, c.error);
    EXPECT_EQ(run.seen.back(), "error");
    EXPECT_EQ(repo_downloads_status(kId)->error, c.error);
    EXPECT_TRUE(addons_listing(box.addons()).empty()) << "no Z, X or F left";
  }
}

TEST(Worker, BadJsonAndUnreachableHost) {
  Sandbox box;
  {
    FakeHost host;
    host.server().Get(R"(/repos/.*)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{not json", "application/json");
    });
    auto run = run_download(host.hosts());
    ASSERT_TRUE(run.last.error);
    EXPECT_TRUE(run.last.error->starts_with("json:")) << *run.last.error;
  }
  // A port nobody listens on (the server above has gone).
  FakeHost gone;
  auto hosts = gone.hosts();
  gone.server().stop();
  auto run = run_download(hosts);
  EXPECT_EQ(run.last.error, "network");
  EXPECT_TRUE(addons_listing(box.addons()).empty());
}

// A repository record is a few KiB; a reply beyond the cap is unreadable, announced or not,
// and is never read whole.
TEST(Worker, RepositoryReplyIsCapped) {
  auto reply_of_size = [](std::size_t size) {
    std::string head = R"({"default_branch":"main","pad":")";
    std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
  };
  struct Case {
    const char* what;
    std::size_t size;
    bool with_length;
    std::string status;
  } cases[] = {
      {"exactly the cap, announced", kRepoReplyCap, true, "downloaded"},
      {"exactly the cap, chunked", kRepoReplyCap, false, "downloaded"},
      {"one byte over, announced", kRepoReplyCap + 1, true, "error"},
      {"one byte over, chunked", kRepoReplyCap + 1, false, "error"},
      {"far over, chunked", 64 * kRepoReplyCap, false, "error"},
  };
  const std::string archive = sample_archive();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string body = reply_of_size(c.size);
    FakeHost host;
    host.server().Get(R"(/repos/.*)", [&](const httplib::Request&, httplib::Response& res) {
      if (c.with_length) {
        res.set_content(body, "application/json");
        return;
      }
      res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
        size_t n = std::min<size_t>(64 * 1024, body.size() - offset);
        if (!sink.write(body.data() + offset, n)) return false;
        if (offset + n == body.size()) sink.done();
        return true;
      });
    });
    host.server().Get(R"(/abjadai/.*)", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive, "application/zip");
    });
    auto run = run_download(host.hosts());
    EXPECT_EQ(run.last.status, c.status);
    if (c.status == "error") {
      EXPECT_EQ(run.last.error, "json:reply too large");
      EXPECT_TRUE(addons_listing(box.addons()).empty());
    }
  }
}

// Serves the sample archive with a chosen Content-Length behaviour.
void serve_archive(FakeHost& host, const std::string& archive, bool with_length) {
  host.server().Get(R"(/repos/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"default_branch":"main"})", "application/json");
  });
  host.server().Get(R"(/abjadai/.*)", [&archive, with_length](const httplib::Request&, httplib::Response& res) {
    auto provide = [&archive](size_t offset, httplib::DataSink& sink) {
      size_t n = std::min<size_t>(10'000, archive.size() - offset);
      sink.write(archive.data() + offset, n);
      if (offset + n == archive.size()) sink.done();
      return true;
    };
    if (with_length) {
      res.set_content_provider(archive.size(), "application/zip",
                               [&archive](size_t offset, size_t, httplib::DataSink& sink) {
                                 size_t n = std::min<size_t>(10'000, archive.size() - offset);
                                 sink.write(archive.data() + offset, n);
                                 return true;
                               });
    } else {
      res.set_chunked_content_provider("application/zip", [provide](size_t offset, httplib::DataSink& sink) {
        return provide(offset, sink);
      });
    }
  });
}

TEST(Worker, SizeCap) {
  const std::string archive = sample_archive();
  const std::uint64_t n = archive.size();
  struct Case {
    const char* what;
    bool with_length;
    std::uint64_t cap;
    std::string status;
    std::optional<std::string> error;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {"announced size equal to the cap", true, n, "downloaded", {}, n},
      {"announced one byte over the cap", true, n - 1, "error", "too_large", {}},
      {"no length, body within the cap", false, n, "downloaded", {}, {}},
      {"no length, body passes the cap", false, n - 1, "error", "too_large", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    FakeHost host;
    serve_archive(host, archive, c.with_length);
    auto run = run_download(host.hosts(), {.size_cap = c.cap});
    EXPECT_EQ(run.last.status, c.status);
    EXPECT_EQ(run.last.error, c.error);
    EXPECT_EQ(run.last.total, c.total);
    auto left = addons_listing(box.addons());
    if (c.status == "downloaded") {
      EXPECT_EQ(left, std::set<std::string>{kId});
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

TEST(Worker, ArchiveAnnouncedOneByteOverTheProductCapIsRefusedBeforeItsBody) {
  Sandbox box;
  std::atomic<std::uint64_t> sent{0};
  FakeHost host;
  host.server().Get(R"(/repos/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"default_branch":"main"})", "application/json");
  });
  host.server().Get(R"(/abjadai/.*)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kArchiveSizeCap + 1, "application/zip", [&](size_t, size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(5ms);  // slow enough that a reader could not take it all
      const std::string block(64 * 1024, 'z');
      if (!sink.write(block.data(), block.size())) return false;
      sent += block.size();
      return true;
    });
  });
  auto run = run_download(host.hosts());
  EXPECT_EQ(run.last.status, "error");
  EXPECT_EQ(run.last.error, "too_large");
  EXPECT_EQ(run.last.bytes, 0u);
  EXPECT_TRUE(addons_listing(box.addons()).empty());
  EXPECT_LT(sent.load(), kArchiveSizeCap / 4);
}

TEST(ContentLength, UnsignedDecimalWithOneOptionalPlus) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"419430400", 419430400},
      {"+12", 12},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"1 2", std::nullopt},
      {" 12", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_content_length(text), expected) << text;
}

TEST(Worker, CancelWhileTheBodyStreams) {
  Sandbox box;
  fs::create_directories(box.addons() / kId);  // empty F found at the start is deleted too
  std::atomic<int> chunks{0};
  std::atomic<bool> canceled{false};
  FakeHost host;
  host.server().Get(R"(/repos/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"default_branch":"main"})", "application/json");
  });
  // After its first chunk the body waits for the cancel, and then goes no faster than the worker
  // takes it: the cancel always meets a body still streaming, however slowly this test is
  // scheduled (the bounds only keep a failure short).
  host.server().Get(R"(/abjadai/.*)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100 * 4096, "application/zip", [&](size_t offset, size_t, httplib::DataSink& sink) {
      std::string block(4096, 'z');
      for (int i = 0; i < 60000 && offset > 0 && !canceled; ++i) std::this_thread::sleep_for(1ms);
      for (int i = 0; i < 60000 && download_worker_running(kId) && repo_downloads_status(kId)->bytes < offset; ++i) {
        std::this_thread::sleep_for(1ms);
      }
      ++chunks;
      return sink.write(block.data(), block.size());
    });
  });
  ASSERT_TRUE(repo_downloads_start(kId, host.hosts()));
  // Wait until progress shows, then cancel.
  std::uint64_t seen_bytes = 0;
  for (int i = 0; i < 60000 && seen_bytes == 0; ++i) {
    seen_bytes = repo_downloads_status(kId)->bytes;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GT(seen_bytes, 0u);
  auto s = repo_downloads_status(kId);
  EXPECT_EQ(s->status, "downloading");
  EXPECT_EQ(s->total, 100u * 4096);
  EXPECT_EQ(s->percent, seen_bytes * 100 / (100 * 4096));
  EXPECT_EQ(repo_downloads_cancel(kId)->status, "downloading") << "cancel leaves the status to the worker";
  canceled = true;
  test::wait_for_worker(kId);
  EXPECT_EQ(find_download_job(kId)->status, "canceled");
  EXPECT_LT(chunks.load(), 100);
  EXPECT_EQ(repo_downloads_status(kId)->status, "available");
  EXPECT_TRUE(addons_listing(box.addons()).empty()) << "Z, X and the empty F are gone";
}

TEST(Worker, ServerStopsSending) {
  Sandbox box;
  std::atomic<bool> release{false};
  FakeHost host;
  host.server().Get(R"(/repos/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"default_branch":"main"})", "application/json");
  });
  host.server().Get(R"(/abjadai/.*)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1'000'000, "application/zip", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) {
        while (!release) std::this_thread::sleep_for(10ms);
        return false;
      }
      std::string block(8192, 'z');
      return sink.write(block.data(), block.size());
    });
  });
  auto t0 = std::chrono::steady_clock::now();
  auto run = run_download(host.hosts(), {.archive_timeout = 1500ms});
  release = true;
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1400ms);
  EXPECT_EQ(run.last.status, "error");
  ASSERT_TRUE(run.last.error);
  EXPECT_TRUE(run.last.error->starts_with("read:")) << *run.last.error;
  EXPECT_EQ(run.last.bytes, 8192u);
  EXPECT_EQ(run.last.total, 1'000'000u);
  EXPECT_TRUE(addons_listing(box.addons()).empty());
}

TEST(Worker, RepositoryRequestThatNeverAnswers) {
  Sandbox box;
  std::atomic<bool> release{false};
  FakeHost host;
  host.server().Get(R"(/repos/.*)", [&](const httplib::Request&, httplib::Response& res) {
    while (!release) std::this_thread::sleep_for(10ms);
    res.set_content("{}", "application/json");
  });
  auto run = run_download(host.hosts(), {.repo_timeout = 500ms});
  release = true;
  EXPECT_EQ(run.last.error, "network");
}

TEST(Worker, SecondStartWhileRunningAndAfterFailure) {
  Sandbox box;
  std::atomic<bool> release{false};
  std::atomic<int> repo_requests{0};
  FakeHost host;
  host.server().Get(R"(/repos/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++repo_requests;
    while (!release) std::this_thread::sleep_for(5ms);
    res.status = 404;
  });
  auto first = repo_downloads_start(kId, host.hosts());
  ASSERT_TRUE(first);
  auto second = repo_downloads_start(kId, host.hosts());
  EXPECT_TRUE(second->status == "queued" || second->status == "downloading") << second->status;
  release = true;
  test::wait_for_worker(kId);
  EXPECT_EQ(repo_requests.load(), 1);
  EXPECT_EQ(find_download_job(kId)->error, "not_found");
  // After an error a start replaces the job.
  ASSERT_TRUE(repo_downloads_start(kId, host.hosts()));
  test::wait_for_worker(kId);
  EXPECT_EQ(repo_requests.load(), 2);
}

TEST(Worker, RemoveWhileRunningDiscardsTheResult) {
  Sandbox box;
  std::atomic<bool> release{false};
  std::string archive = sample_archive();
  FakeHost host;
  host.server().Get(R"(/repos/.*)", [&](const httplib::Request&, httplib::Response& res) {
    while (!release) std::this_thread::sleep_for(5ms);
    res.set_content(R"({"default_branch":"main"})", "application/json");
  });
  host.server().Get(R"(/abjadai/.*)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/zip");
  });
  ASSERT_TRUE(repo_downloads_start(kId, host.hosts()));
  EXPECT_EQ(repo_downloads_remove(kId)->status, "available");
  // The removed job's worker still owns the paths: a new start waits for it to end.
  EXPECT_EQ(repo_downloads_start(kId, host.hosts())->status, "available");
  EXPECT_FALSE(find_download_job(kId));
  release = true;
  test::wait_for_worker(kId);
  EXPECT_TRUE(addons_listing(box.addons()).empty()) << "the finished download was discarded";
  EXPECT_EQ(repo_downloads_status(kId)->status, "available");
}

TEST(Worker, LeftoverTemporariesAreReplaced) {
  Sandbox box;
  test::write_file(box.addons() / ".catt.zip", "stale");
  test::write_file(box.addons() / ".catt-extract" / "old" / "file", "stale");
  FakeHost host;
  host.serve_repo("main", sample_archive());
  auto run = run_download(host.hosts());
  EXPECT_EQ(run.last.status, "downloaded");
  EXPECT_FALSE(fs::exists(box.addons() / kId / "old"));
  EXPECT_EQ(addons_listing(box.addons()), std::set<std::string>{kId});
}

// A dangling link where the download folder goes is cleared, not followed: the copy lands as a
// real folder and the link's target is never made.
TEST(Worker, DanglingLinkInPlaceOfTheDownloadFolder) {
  Sandbox box;
  fs::create_directories(box.addons());
  const fs::path target = box.root() / "elsewhere";
  fs::create_directory_symlink(target, box.addons() / kId);
  FakeHost host;
  host.serve_repo("main", sample_archive());
  auto run = run_download(host.hosts());
  EXPECT_EQ(run.last.status, "downloaded");
  EXPECT_EQ(run.last.error, std::nullopt);
  EXPECT_FALSE(fs::is_symlink(box.addons() / kId));
  EXPECT_EQ(test::read_file(box.addons() / kId / "README.md"), "# catt\n");
  EXPECT_FALSE(fs::exists(target));
}

// The thread of a download cannot be started: the job ends in an error at once, nothing is
// left waiting as "queued", and a later start tries again.
TEST(Worker, DownloadThreadThatCannotStart) {
  Sandbox box;
  FakeHost host;
  host.serve_repo("main", sample_archive());
  auto refused = [](std::function<void()>) -> Result<void> { return fail("Resource temporarily unavailable"); };
  auto s = repo_downloads_start(kId, host.hosts(), {}, refused);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->status, "error");
  EXPECT_EQ(s->error, "thread:Resource temporarily unavailable");
  EXPECT_FALSE(download_worker_running(kId));
  EXPECT_EQ(find_download_job(kId)->status, "error");
  EXPECT_EQ(repo_downloads_status(kId)->status, "error");
  EXPECT_TRUE(addons_listing(box.addons()).empty());

  auto run = run_download(host.hosts());
  EXPECT_EQ(run.last.status, "downloaded");
}

TEST(Worker, FollowsRedirectsOfBothRequests) {
  Sandbox box;
  std::string archive = sample_archive();
  std::atomic<bool> loop{false};
  FakeHost host;
  auto redirect = [](std::string to) {
    return [to](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", to);
      res.set_content("moved, see elsewhere", "text/plain");
    };
  };
  host.server().Get(R"(/repos/abjadai/catt)", redirect("/repos/renamed/catt"));
  host.server().Get(R"(/repos/renamed/catt)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"default_branch":"main"})", "application/json");
  });
  host.server().Get(R"(/abjadai/catt/zip/refs/heads/main)", redirect("/hop/1"));
  host.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    res.status = 301;
    res.set_header("Location", n < 3 ? "/hop/" + std::to_string(n + 1) : std::string("/final.zip"));
    res.set_content(std::string(5000, 'r'), "text/html");
  });
  host.server().Get(R"(/final.zip)", [&](const httplib::Request&, httplib::Response& res) {
    if (loop) {
      res.status = 302;
      res.set_header("Location", "/hop/1");
      return;
    }
    res.set_content(archive, "application/zip");
  });
  auto run = run_download(host.hosts());
  EXPECT_EQ(run.last.status, "downloaded") << run.last.error.value_or("");
  EXPECT_EQ(run.last.total, archive.size());
  EXPECT_EQ(test::read_file(box.addons() / kId / "README.md"), "# catt\n");

  // A redirect loop ends after ten hops, like a host that never answers.
  ASSERT_TRUE(repo_downloads_remove(kId));
  loop = true;
  run = run_download(host.hosts());
  EXPECT_EQ(run.last.error, "network");
  EXPECT_TRUE(addons_listing(box.addons()).empty());
}


TEST(Worker, CancelDuringTheRepositoryRequestSkipsTheArchive) {
  Sandbox box;
  std::atomic<bool> release{false};
  std::atomic<bool> asked{false};
  std::atomic<int> archive_requests{0};
  FakeHost host;
  host.server().Get(R"(/repos/.*)", [&](const httplib::Request&, httplib::Response& res) {
    asked = true;
    while (!release) std::this_thread::sleep_for(5ms);
    res.set_content(R"({"default_branch":"main"})", "application/json");
  });
  host.server().Get(R"(/abjadai/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++archive_requests;
    res.set_content(sample_archive(), "application/zip");
  });
  ASSERT_TRUE(repo_downloads_start(kId, host.hosts()));
  // Cancel only once the repository request is in flight: it runs on, and the flag is looked
  // at once it has answered.
  while (!asked) std::this_thread::sleep_for(1ms);
  auto canceled = repo_downloads_cancel(kId)->status;
  EXPECT_EQ(canceled, "downloading");
  release = true;
  test::wait_for_worker(kId);
  auto job = find_download_job(kId);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->status, "canceled");
  EXPECT_EQ(job->error, std::nullopt);
  EXPECT_EQ(archive_requests.load(), 0);
  EXPECT_EQ(repo_downloads_status(kId)->status, "available");
  EXPECT_TRUE(addons_listing(box.addons()).empty());
}

}  // namespace
}  // namespace vexa::repo
