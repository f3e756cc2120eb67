#include "repo_downloads/download_worker.hpp"

namespace vexa::repo {

void download_repository(CatalogItem item, std::shared_ptr<DownloadJob> job, CodeHostingHosts hosts,
                         WorkerLimits limits) noexcept {
  (void)item;
  (void)hosts;
  (void)limits;
  set_job_state(*job, "error", 0, std::nullopt, std::string("failed"));
}

}  // namespace vexa::repo
