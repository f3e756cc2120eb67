#pragma once
// One repository download: default branch, archive, extraction, the download folder. Runs on a
// thread of its own and reports only through the job and the files it leaves.
#include <memory>

#include "repo_downloads/catalog.hpp"
#include "repo_downloads/code_hosting.hpp"
#include "repo_downloads/download_jobs.hpp"

namespace vexa::repo {

void download_repository(CatalogItem item, std::shared_ptr<DownloadJob> job,
                         CodeHostingHosts hosts, WorkerLimits limits) noexcept;

}  // namespace vexa::repo
