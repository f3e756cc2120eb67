#include "repo_downloads/download_jobs.hpp"

namespace vexa::repo {

DownloadJobTable& download_jobs() {
  static DownloadJobTable table;
  return table;
}

void set_job_state(DownloadJob& job, std::string_view status, std::uint64_t bytes,
                   std::optional<std::uint64_t> total, std::optional<std::string> error) {
  std::lock_guard guard(job.lock);
  job.state.status = status;
  job.state.bytes = bytes;
  if (total) job.state.total = total;
  job.state.error = std::move(error);
}

std::optional<JobState> find_download_job(std::string_view id) {
  auto& table = download_jobs();
  std::lock_guard table_guard(table.lock);
  auto it = table.jobs.find(id);
  if (it == table.jobs.end()) return std::nullopt;
  std::lock_guard job_guard(it->second->lock);
  return it->second->state;
}

bool download_worker_running(std::string_view id) {
  auto& table = download_jobs();
  std::lock_guard table_guard(table.lock);
  auto it = table.workers.find(id);
  return it != table.workers.end() && !it->second.expired();
}

bool job_is_active(std::string_view status) noexcept {
  return status == "queued" || status == "downloading" || status == "extracting";
}

}  // namespace vexa::repo
