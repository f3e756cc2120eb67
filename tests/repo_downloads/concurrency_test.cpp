#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "repo_downloads/catalog.hpp"
#include "repo_downloads/download_jobs.hpp"
#include "repo_downloads/download_status.hpp"
#include "repo_downloads/downloads.hpp"
#include "support.hpp"

namespace vexa::repo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The page polls the list while downloads start, progress, get cancelled and removed.
TEST(Concurrency, ListPolledWhileDownloadsRun) {
  test::Sandbox box;
  std::string noise(400'000, '\0');
  std::uint32_t x = 12345;
  for (auto& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  // Incompressible, so the archive streams in many chunks.
  std::string archive = test::make_zip({{.name = "t/", .folder = true},
                                        {.name = "t/a", .content = noise},
                                        {.name = "t/b", .content = "b"}});
  // After its first chunk every archive waits for the gate, so the cancels and removes below
  // always reach downloads that are still running, however slowly this test is scheduled.
  std::atomic<bool> gate{false};
  test::FakeHost host;
  host.server().Get(R"(/repos/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"default_branch":"main"})", "application/json");
  });
  host.server().Get(R"(/[^/]+/[^/]+/zip/.*)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(archive.size(), "application/zip", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) {
        for (int i = 0; i < 20000 && !gate.load(); ++i) std::this_thread::sleep_for(1ms);
      }
      std::this_thread::sleep_for(2ms);
      return sink.write(archive.data() + offset, std::min<size_t>(8192, archive.size() - offset));
    });
  });

  std::atomic<bool> stop{false};
  std::atomic<int> polls{0};
  std::thread poller([&] {
    while (!stop) {
      auto list = nlohmann::json::parse(status_list_json());
      EXPECT_EQ(list.size(), 98u);
      for (const auto& e : list) EXPECT_LE(e["percent"].get<int>(), 100);
      ++polls;
      std::this_thread::sleep_for(2ms);
    }
  });

  std::vector<std::string> ids;
  for (const auto& item : load_catalog().items) {
    if (ids.size() == 8) break;
    if (item.kind == "repo") ids.push_back(item.id);
  }
  for (int round = 0; round < 3; ++round) {
    gate = false;
    for (const auto& id : ids) ASSERT_TRUE(repo_downloads_start(id, host.hosts()));
    std::this_thread::sleep_for(15ms);
    for (std::size_t i = 0; i < ids.size(); i += 3) ASSERT_TRUE(repo_downloads_cancel(ids[i]));
    for (std::size_t i = 1; i < ids.size(); i += 3) ASSERT_TRUE(repo_downloads_remove(ids[i]));
    gate = true;
    for (const auto& id : ids) test::wait_for_worker(id);
    for (std::size_t i = 2; i < ids.size(); i += 3) {
      EXPECT_EQ(repo_downloads_status(ids[i])->status, "downloaded") << ids[i];
      ASSERT_TRUE(repo_downloads_remove(ids[i]));
    }
    for (const auto& id : ids) EXPECT_EQ(repo_downloads_status(id)->status, "available") << id;
  }
  // However slow the build (sanitizers), the list was read while the downloads ran.
  while (polls.load() < 3) std::this_thread::sleep_for(1ms);
  stop = true;
  poller.join();
  EXPECT_TRUE(fs::is_empty(box.addons()));
}

}  // namespace
}  // namespace vexa::repo
