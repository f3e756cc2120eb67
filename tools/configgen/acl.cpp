#include "acl.hpp"

#include <algorithm>
#include <map>

#include "commands.hpp"

namespace vexa::configgen {
namespace {

std::vector<std::string> commands_of(const Conf& conf, const std::string& permission) {
  std::vector<std::string> out;
  if (permission == kFrameworkDefault) {
    for (const auto& p : framework_permissions())
      if (p.identifier.ends_with(":default")) out.insert(out.end(), p.commands.begin(), p.commands.end());
    return out;
  }
  for (const auto& p : framework_permissions())
    if (p.identifier == permission) out.assign(p.commands.begin(), p.commands.end());
  for (const auto& s : conf.sets)
    if (s.identifier == permission) out = s.allow;
  return out;
}

}  // namespace

std::vector<AclEntry> resolve_acl(const Conf& conf) {
  std::map<std::string, std::vector<Grant>> table;  // std::less<std::string>: byte order
  for (const auto& cap : conf.capabilities) {
    Grant grant{cap.windows, cap.webviews};
    for (const auto& permission : cap.permissions)
      for (const auto& cmd : commands_of(conf, permission)) {
        auto& grants = table[cmd];
        if (std::ranges::find(grants, grant) == grants.end()) grants.push_back(grant);
      }
  }
  std::vector<AclEntry> out;
  for (auto& [cmd, grants] : table) out.push_back({cmd, std::move(grants)});
  return out;
}

}  // namespace vexa::configgen
