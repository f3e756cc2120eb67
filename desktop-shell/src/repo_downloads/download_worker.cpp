#include "repo_downloads/download_worker.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/anchored_dir.hpp"
#include "repo_downloads/download_paths.hpp"
#include "repo_downloads/http_stream.hpp"
#include "repo_downloads/zip_extract.hpp"

namespace vexa::repo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCanceled = "canceled";

void remove_file_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}
void remove_tree_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// The repository reply, kept whole up to the cap; a larger one is unreadable.
struct ReplySink final : HttpBodySink {
  std::string body;
  static Result<void> too_large() { return fail("json:reply too large"); }
  Result<void> on_head(const HttpHead& head) override {
    if (head.content_length && *head.content_length > kRepoReplyCap) return too_large();
    return {};
  }
  Result<void> on_chunk(std::span<const std::byte> chunk) override {
    if (chunk.size() > kRepoReplyCap - body.size()) return too_large();
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  }
};

// Streams the archive to Z: the size cap before and during the body, progress after every
// chunk, a cancel check after creating Z and after every chunk. The worker removes Z whatever
// the outcome.
struct ArchiveSink final : HttpBodySink {
  const fs::path& zip_path;
  DownloadJob& job;
  std::uint64_t cap;
  platform::OutputFile file;
  std::uint64_t count = 0;
  std::optional<std::uint64_t> total;

  ArchiveSink(const fs::path& z, DownloadJob& j, std::uint64_t c) : zip_path(z), job(j), cap(c) {}

  Result<void> on_head(const HttpHead& head) override {
    total = head.content_length;
    if (total && *total > cap) return fail("too_large");
    auto created = platform::OutputFile::create(zip_path);
    if (!created) return fail("write:" + created.error());
    file = std::move(*created);
    if (job.cancel.load()) return fail(std::string(kCanceled));
    return {};
  }

  Result<void> on_chunk(std::span<const std::byte> chunk) override {
    count += chunk.size();
    if (count > cap) return fail("too_large");
    if (auto w = file.write_all(chunk); !w) return fail("write:" + w.error());
    set_job_state(job, "downloading", count, total, std::nullopt);
    if (job.cancel.load()) return fail(std::string(kCanceled));
    return {};
  }
};

std::string classify_download_error(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailure::Kind::no_reply:
    case HttpFailure::Kind::body_read:
      return "network";
    case HttpFailure::Kind::sink:
      return failure.text;
    case HttpFailure::Kind::status:
      if (failure.status == 403 || failure.status == 429) return "rate_limited";
      if (failure.status == 404) return "not_found";
      return "failed";
  }
  return "failed";
}

Result<std::string> default_branch(const CatalogItem& item, const CodeHostingHosts& hosts,
                                   const WorkerLimits& limits) {
  ReplySink sink;
  auto got = http_get_stream({.url = hosts.api + "/repos/" + item.owner + "/" + item.repo,
                              .headers = {"User-Agent: " + std::string(kUserAgent),
                                          "Accept: " + std::string(kApiAccept)},
                              .timeout = limits.repo_timeout},
                             sink);
  if (!got) {
    if (got.error().kind == HttpFailure::Kind::body_read) return fail("json:" + got.error().text);
    return fail(classify_download_error(got.error()));
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(sink.body);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("json:") + e.what());
  }
  if (!doc.is_object()) return fail("no_default_branch");
  auto branch = doc.find("default_branch");
  if (branch == doc.end() || !branch->is_string()) return fail("no_default_branch");
  return branch->get<std::string>();
}

// Steps from the archive request to the download folder; the caller runs the end steps.
Result<void> fetch_and_place(const CatalogItem& item, DownloadJob& job, const CodeHostingHosts& hosts,
                             const WorkerLimits& limits, const fs::path& f, const fs::path& z,
                             const fs::path& x) {
  auto branch = default_branch(item, hosts, limits);
  if (!branch) return fail(branch.error());
  if (job.cancel.load()) return fail(std::string(kCanceled));

  ArchiveSink sink(z, job, limits.size_cap);
  auto got = http_get_stream(
      {.url = hosts.archive + "/" + item.owner + "/" + item.repo + "/zip/refs/heads/" + *branch,
       .headers = {"User-Agent: " + std::string(kUserAgent)},
       .timeout = limits.archive_timeout},
      sink);
  if (!got) {
    if (got.error().kind == HttpFailure::Kind::body_read) return fail("read:" + got.error().text);
    return fail(classify_download_error(got.error()));
  }
  if (auto closed = sink.file.close(); !closed) return fail("write:" + closed.error());
  if (job.cancel.load()) return fail(std::string(kCanceled));

  set_job_state(job, "extracting", 0, std::nullopt, std::nullopt);
  std::error_code ec;
  fs::create_directories(x, ec);
  if (ec) return fail("mkdir:" + ec.message());
  if (auto extracted = extract_dropping_top(z, x); !extracted) return extracted;

  // F itself, not what it points to: a dangling link there is cleared like a folder.
  if (fs::exists(fs::symlink_status(f, ec))) {
    fs::remove_all(f, ec);
    if (ec) return fail("replace:" + ec.message());
  }
  fs::rename(x, f, ec);
  if (ec) return fail("rename:" + ec.message());
  return {};
}

void finish(DownloadJob& job, const Result<void>& outcome) {
  std::lock_guard guard(job.lock);
  if (outcome) {
    job.state.status = "downloaded";
    job.state.error.reset();
  } else if (outcome.error() == kCanceled) {
    job.state.status = "canceled";
    job.state.error.reset();
  } else {
    job.state.status = "error";
    job.state.error = outcome.error();
  }
}

}  // namespace

void download_repository(CatalogItem item, std::shared_ptr<DownloadJob> job, CodeHostingHosts hosts,
                         WorkerLimits limits) noexcept {
  auto a = addons_dir();
  if (!a) {
    std::lock_guard guard(job->lock);
    job->state.status = "error";
    job->state.error = a.error();
    return;
  }
  const fs::path f = *a / item.id;
  set_job_state(*job, "downloading", 0, std::nullopt, std::nullopt);

  Result<void> outcome;
  if (job->cancel.load()) {
    outcome = fail(std::string(kCanceled));
  } else if (std::error_code ec; fs::create_directories(*a, ec), ec) {
    outcome = fail("mkdir:" + ec.message());
  } else {
    fs::path z = *a / ("." + item.id + ".zip");
    fs::path x = *a / ("." + item.id + "-extract");
    remove_file_quietly(z);
    remove_tree_quietly(x);
    outcome = fetch_and_place(item, *job, hosts, limits, f, z, x);
    remove_file_quietly(z);
    if (!outcome) remove_tree_quietly(x);
  }
  finish(*job, outcome);

  auto now = find_download_job(item.id);
  if (!now || now->status != "downloaded") remove_tree_quietly(f);
}

}  // namespace vexa::repo
