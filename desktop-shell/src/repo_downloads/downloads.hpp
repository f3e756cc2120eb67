#pragma once
// The repository-download commands as plain functions (commands.cpp decodes the arguments).
#include <string_view>

#include "common/result.hpp"
#include "platform/thread.hpp"
#include "repo_downloads/code_hosting.hpp"
#include "repo_downloads/download_status.hpp"

namespace vexa::repo {

Result<RepoDownloadStatus> repo_downloads_status(std::string_view id);
// The worker runs on a thread from `start_thread`; tests pass one that fails.
Result<RepoDownloadStatus> repo_downloads_start(std::string_view id, const CodeHostingHosts& hosts,
                                                const WorkerLimits& limits = {},
                                                platform::ThreadStarter start_thread = platform::start_detached_thread);
Result<RepoDownloadStatus> repo_downloads_cancel(std::string_view id);
Result<RepoDownloadStatus> repo_downloads_remove(std::string_view id);

}  // namespace vexa::repo
