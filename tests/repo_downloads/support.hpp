#pragma once
// Shared fixtures: a private data folder, /opt on a tmpfs, ZIP building and a loopback host.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/loopback_peer.hpp"
#include "../support/test_files.hpp"
#include "repo_downloads/code_hosting.hpp"
#include "repo_downloads/download_jobs.hpp"

namespace vexa::repo::test {

namespace fs = std::filesystem;

// A fresh XDG_DATA_HOME (so the add-ons folder is <tmp>/Vexa Studio/addons) and an empty
// tmpfs on /opt for the detect paths. Jobs of earlier tests are dropped.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  fs::path addons() const { return root_ / "data" / "Vexa Studio" / "addons"; }
  fs::path root() const { return root_; }

 private:
  fs::path root_;
};

using vexa::test::read_file;
using vexa::test::write_file;

struct ZipEntry {
  std::string name;
  std::string content;
  bool folder = false;
  bool symlink = false;
  bool store = false;  // stored instead of deflated
};
std::string make_zip(const std::vector<ZipEntry>& entries);

// Waits until the id's worker has finished (job no longer active and the thread let go).
void wait_for_worker(std::string_view id);

// A loopback server standing in for both code-hosting hosts.
class FakeHost {
 public:
  FakeHost() { peer_.start(); }
  CodeHostingHosts hosts() const { return {.api = peer_.url(), .archive = peer_.url()}; }
  httplib::Server& server() { return peer_.server; }
  // Default handlers: repository reply with the given branch, the archive as given.
  void serve_repo(std::string default_branch, std::string archive);

 private:
  vexa::test::LoopbackPeer peer_;
};

}  // namespace vexa::repo::test
