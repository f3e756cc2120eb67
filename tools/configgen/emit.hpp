#pragma once
#include <filesystem>
#include <string>

#include "acl.hpp"
#include "common/result.hpp"
#include "conf.hpp"

namespace vexa::configgen {

struct Output {
  std::filesystem::path dir;  // receives app_info.hpp and app_context.cpp
  std::string assets;  // the release build's asset table (a vexa_asset_table target)
  std::filesystem::path depfile;
};

Result<void> write_record(const Conf& conf, const std::vector<AclEntry>& acl, const Output& out);

}  // namespace vexa::configgen
