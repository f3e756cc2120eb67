#include "repo_downloads/downloads.hpp"

#include <system_error>

#include "repo_downloads/download_jobs.hpp"
#include "repo_downloads/download_paths.hpp"
#include "repo_downloads/download_worker.hpp"

namespace vexa::repo {

namespace fs = std::filesystem;

namespace {

// Component-wise: "/a/bc" is not inside "/a/b".
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

Result<RepoDownloadStatus> repo_downloads_status(std::string_view id) {
  auto item = find_catalog_item(id);
  if (!item) return fail(item.error());
  return build_download_status(*item);
}

Result<RepoDownloadStatus> repo_downloads_start(std::string_view id, const CodeHostingHosts& hosts,
                                                const WorkerLimits& limits, platform::ThreadStarter start_thread) {
  auto item = find_catalog_item(id);
  if (!item) return fail(item.error());
  auto folder = download_folder(item->id);
  if (!folder) return fail(folder.error());
  if (folder_has_entries(*folder) || first_existing_detect_path(*item)) {
    return build_download_status(*item);
  }
  {
    auto& table = download_jobs();
    std::lock_guard table_guard(table.lock);
    bool running = false;
    if (auto it = table.jobs.find(item->id); it != table.jobs.end()) {
      std::lock_guard job_guard(it->second->lock);
      running = job_is_active(it->second->state.status);
    }
    // A worker whose job was removed (or that is finishing) still owns the temporaries and
    // the download folder: a second worker on the same paths could delete the new copy.
    if (auto w = table.workers.find(item->id); w != table.workers.end() && !w->second.expired()) {
      running = true;
    }
    if (!running) {
      auto job = std::make_shared<DownloadJob>();
      table.jobs.insert_or_assign(item->id, job);
      auto token = std::make_shared<const char>('\0');
      table.workers.insert_or_assign(item->id, token);
      auto started = start_thread([item = *item, job, hosts, limits, token = std::move(token)]() mutable {
        download_repository(std::move(item), std::move(job), std::move(hosts), limits);
      });
      // No worker will ever move the job on: it ends here, and a later start replaces it.
      if (!started) set_job_state(*job, "error", 0, std::nullopt, "thread:" + started.error());
    }
  }
  return build_download_status(*item);
}

Result<RepoDownloadStatus> repo_downloads_cancel(std::string_view id) {
  auto item = find_catalog_item(id);
  if (!item) return fail(item.error());
  {
    auto& table = download_jobs();
    std::lock_guard table_guard(table.lock);
    if (auto it = table.jobs.find(item->id); it != table.jobs.end()) it->second->cancel.store(true);
  }
  return build_download_status(*item);
}

Result<RepoDownloadStatus> repo_downloads_remove(std::string_view id) {
  auto item = find_catalog_item(id);
  if (!item) return fail(item.error());
  auto folder = download_folder(item->id);
  if (!folder) return fail(folder.error());
  auto addons = addons_dir();
  if (!addons) return fail(addons.error());

  std::error_code ec;
  fs::create_directories(*addons, ec);
  if (ec) return fail("mkdir:" + ec.message());

  // The entry itself: a dangling link is there too, and remove_all deletes a link, never its target.
  if (fs::exists(fs::symlink_status(*folder, ec))) {
    std::error_code e1, e2;
    auto canon_folder = fs::canonical(*folder, e1);
    auto canon_addons = fs::canonical(*addons, e2);
    bool inside = (e1 || e2) ? lies_inside(*folder, *addons) : lies_inside(canon_folder, canon_addons);
    if (!inside) return fail("forbidden_path");
    fs::remove_all(*folder, ec);
    if (ec) return fail("remove:" + ec.message());
  }
  {
    auto& table = download_jobs();
    std::lock_guard table_guard(table.lock);
    table.jobs.erase(item->id);
  }
  return build_download_status(*item);
}

}  // namespace vexa::repo
