#pragma once
// The access table: every command a capability's permissions allow, with one grant per
// capability, sorted by name in byte order (the framework binary-searches it).
#include <string>
#include <vector>

#include "conf.hpp"

namespace vexa::configgen {

struct Grant {
  std::vector<std::string> windows, webviews;
  bool operator==(const Grant&) const = default;
};

struct AclEntry {
  std::string command;
  std::vector<Grant> grants;
};

std::vector<AclEntry> resolve_acl(const Conf& conf);

}  // namespace vexa::configgen
