// Downloads a 400 MB archive of 20,000 files over loopback and extracts it through the
// product's worker, then does the same with `curl -o` and `unzip`, and prints the ratio.
// usage: bench_repo_downloads [work-folder]   (the archive is built once and kept there)
#include <httplib.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "repo_downloads/download_jobs.hpp"
#include "repo_downloads/downloads.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 20'000;
constexpr std::size_t kFileSize = 20'000;

void build_archive(const fs::path& path) {
  if (fs::exists(path)) return;
  std::fprintf(stderr, "building %s ...\n", path.c_str());
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  std::mt19937_64 rng(1);
  std::vector<std::string> blobs(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    auto& b = blobs[i];
    b.resize(kFileSize);
    for (std::size_t k = 0; k < kFileSize; k += 8) {
      auto v = rng();
      std::memcpy(b.data() + k, &v, std::min<std::size_t>(8, kFileSize - k));
    }
    std::string name = "repo-main/dir" + std::to_string(i / 200) + "/file" + std::to_string(i) + ".bin";
    zip_source_t* src = zip_source_buffer(za, b.data(), b.size(), 0);
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, 0);
    zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(za) != 0) std::abort();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s(fs::file_size(p), '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vexa-repo-bench";
  fs::create_directories(work);
  fs::path zip = work / "archive.zip";
  build_archive(zip);
  const std::string archive = slurp(zip);
  std::printf("archive: %.1f MB, %d files\n", archive.size() / 1e6, kFiles);

  httplib::Server server;
  server.Get(R"(/repos/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"default_branch":"main"})", "application/json");
  });
  server.Get(R"(/[^/]+/[^/]+/zip/.*)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(archive.size(), "application/zip", [&](size_t offset, size_t, httplib::DataSink& sink) {
      return sink.write(archive.data() + offset, std::min<size_t>(1 << 20, archive.size() - offset));
    });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  std::vector<double> ours, theirs;
  for (int run = 0; run < 3; ++run) {
    fs::remove_all(work / "data");
    auto t0 = Clock::now();
    auto started = vexa::repo::repo_downloads_start("catt", {.api = base, .archive = base});
    if (!started) return std::fprintf(stderr, "start: %s\n", started.error().c_str()), 1;
    while (vexa::repo::download_worker_running("catt")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ours.push_back(seconds_since(t0));
    auto job = vexa::repo::find_download_job("catt");
    if (!job || job->status != "downloaded") {
      return std::fprintf(stderr, "download ended %s\n", job && job->error ? job->error->c_str() : "?"), 1;
    }
    vexa::repo::repo_downloads_remove("catt");

    fs::remove_all(work / "tool");
    fs::create_directories(work / "tool");
    std::string cmd = "curl -s -o '" + (work / "tool/a.zip").string() + "' " + base + "/o/r/zip/refs/heads/main && unzip -q '" +
                      (work / "tool/a.zip").string() + "' -d '" + (work / "tool/x").string() + "'";
    t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) return std::fprintf(stderr, "curl/unzip failed\n"), 1;
    theirs.push_back(seconds_since(t0));
    std::printf("run %d: worker %.2f s, curl -o + unzip %.2f s\n", run + 1, ours.back(), theirs.back());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  std::printf("median: worker %.2f s, curl -o + unzip %.2f s, ratio %.2f\n", ours[1], theirs[1], ours[1] / theirs[1]);
  server.stop();
  listener.join();
  fs::remove_all(work / "tool");
  fs::remove_all(work / "data");
  return 0;
}
