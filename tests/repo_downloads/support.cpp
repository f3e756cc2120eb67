#include "support.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>

namespace vexa::repo::test {

Sandbox::Sandbox() {
  char tmpl[] = "/tmp/vexa-repo-XXXXXX";
  root_ = ::mkdtemp(tmpl);
  fs::create_directories(root_ / "data");
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  // Only inside the test's private mount namespace: never the machine's /opt.
  if (::mount("tmpfs", "/opt", "tmpfs", 0, "size=64m") != 0) {
    ADD_FAILURE() << "tmpfs on /opt needs a private mount namespace (ENV mountns)";
  }
  auto& table = download_jobs();
  std::lock_guard lock(table.lock);
  table.jobs.clear();
}

Sandbox::~Sandbox() {
  ::umount2("/opt", MNT_DETACH);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  char tmpl[] = "/tmp/vexa-zip-XXXXXX";
  int fd = ::mkstemp(tmpl);
  ::close(fd);
  int err = 0;
  zip_t* za = zip_open(tmpl, ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const auto& e : entries) {
    zip_int64_t idx;
    if (e.folder) {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      if (e.store) zip_set_file_compression(za, idx, ZIP_CM_STORE, 0);
      if (e.symlink) zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
    }
    EXPECT_GE(idx, 0) << e.name << ": " << zip_strerror(za);
  }
  EXPECT_EQ(zip_close(za), 0);
  std::string bytes = read_file(tmpl);
  fs::remove(tmpl);
  return bytes;
}

void wait_for_worker(std::string_view id) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (download_worker_running(id)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "worker did not finish: " << id;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void FakeHost::serve_repo(std::string default_branch, std::string archive) {
  peer_.server.Get(R"(/repos/([^/]+)/([^/]+))", [branch = std::move(default_branch)](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"name":"x","default_branch":")" + branch + R"("})", "application/json");
  });
  peer_.server.Get(R"(/([^/]+)/([^/]+)/zip/refs/heads/(.+))", [archive = std::move(archive)](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/zip");
  });
}

}  // namespace vexa::repo::test
