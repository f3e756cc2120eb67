#include "repo_downloads/download_status.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "repo_downloads/code_hosting.hpp"
#include "repo_downloads/download_jobs.hpp"
#include "repo_downloads/download_paths.hpp"

namespace vexa::repo {
namespace {

std::uint32_t progress_percent(std::uint64_t bytes, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return 0;
  __extension__ using u128 = unsigned __int128;
  u128 done = std::min(bytes, *total);
  return static_cast<std::uint32_t>(done * 100 / *total);
}

}  // namespace

RepoDownloadStatus build_download_status(const CatalogItem& item) {
  const std::optional<std::filesystem::path> d = downloaded_copy(item);
  auto p = first_existing_detect_path(item);
  auto job = find_download_job(item.id);

  RepoDownloadStatus s{.id = item.id,
                       .name = item.name,
                       .nameAr = item.nameAr,
                       .blurb = item.blurb,
                       .blurbAr = item.blurbAr,
                       .kind = item.kind,
                       .sourceUrl = std::string(kWebOrigin) + "/" + item.owner + "/" + item.repo};
  auto from_disk = [&] {
    if (d) {
      s.status = "downloaded";
      s.folder = path_text(*d);
      s.percent = 100;
    } else if (p) {
      s.status = "present";
      s.folder = path_text(*p);
      s.percent = 100;
    } else {
      s.status = "available";
    }
  };
  auto job_fields = [&] {
    s.bytes = job->bytes;
    s.total = job->total;
    s.error = job->error;
  };

  if (!job) {
    from_disk();
  } else if (job->status == "error") {
    if (d) {
      from_disk();
    } else {
      s.status = "error";
      if (p) s.folder = path_text(*p);
      job_fields();
    }
  } else if (job->status == "canceled" || job->status == "downloaded") {
    if (d || p || job->status == "canceled") {
      from_disk();
    } else {
      // A finished download whose folder has gone since.
      s.status = "error";
      job_fields();
    }
  } else {
    s.status = job->status.empty() ? "downloading" : job->status;
    if (d) {
      s.folder = path_text(*d);
    } else if (p) {
      s.folder = path_text(*p);
    }
    job_fields();
    s.percent = progress_percent(job->bytes, job->total);
  }
  return s;
}

namespace {

nlohmann::ordered_json to_json(const RepoDownloadStatus& s) {
  nlohmann::ordered_json j;
  j["id"] = s.id;
  j["name"] = s.name;
  j["nameAr"] = s.nameAr;
  j["blurb"] = s.blurb;
  j["blurbAr"] = s.blurbAr;
  j["kind"] = s.kind;
  j["sourceUrl"] = s.sourceUrl;
  j["status"] = s.status;
  j["folder"] = s.folder ? nlohmann::ordered_json(*s.folder) : nullptr;
  j["bytes"] = s.bytes;
  j["total"] = s.total ? nlohmann::ordered_json(*s.total) : nullptr;
  j["percent"] = s.percent;
  j["error"] = s.error ? nlohmann::ordered_json(*s.error) : nullptr;
  return j;
}

}  // namespace

std::string status_json(const RepoDownloadStatus& status) { return to_json(status).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace); }

std::string status_list_json() {
  auto list = nlohmann::ordered_json::array();
  for (const auto& item : load_catalog().items) list.push_back(to_json(build_download_status(item)));
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vexa::repo
