#pragma once
// The status record answered for one catalogue entry.
#include <cstdint>
#include <optional>
#include <string>

#include "repo_downloads/catalog.hpp"

namespace vexa::repo {

struct RepoDownloadStatus {
  std::string id, name, nameAr, blurb, blurbAr, kind;
  std::string sourceUrl;
  std::string status;  // available, present, downloaded, queued, downloading, extracting, error
  std::optional<std::string> folder;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> total;
  std::uint32_t percent = 0;
  std::optional<std::string> error;
};

// Looks at the disk and the job table anew on every call.
RepoDownloadStatus build_download_status(const CatalogItem& item);

// Compact JSON object with the keys in the record's order.
std::string status_json(const RepoDownloadStatus& status);
std::string status_list_json();  // every catalogue entry, in catalogue order

}  // namespace vexa::repo
