#pragma once
// The process-wide table of download jobs. Lock order: the table lock, then a job's lock.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::repo {

// The fields guarded by a job's lock.
struct JobState {
  std::string status = "queued";  // queued, downloading, extracting, downloaded, canceled, error
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error;
};

struct DownloadJob {
  std::mutex lock;
  JobState state;
  std::atomic<bool> cancel{false};  // set by cancel, read by the worker, never under a lock
};

struct DownloadJobTable {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<DownloadJob>, std::less<>> jobs;
  // A token held by each id's last worker thread until it ends, even after the table has
  // dropped the job.
  std::map<std::string, std::weak_ptr<const void>, std::less<>> workers;
};

DownloadJobTable& download_jobs();

// Replaces status, bytes and error under the job's lock; sets total only when given.
void set_job_state(DownloadJob& job, std::string_view status, std::uint64_t bytes,
                   std::optional<std::uint64_t> total, std::optional<std::string> error);

// A copy of the id's job fields, taken under the table lock and then the job's lock.
std::optional<JobState> find_download_job(std::string_view id);

// True while a worker started for the id has not finished (under the table lock).
bool download_worker_running(std::string_view id);

// True for the statuses of a job whose worker is still running.
bool job_is_active(std::string_view status) noexcept;

}  // namespace vexa::repo
