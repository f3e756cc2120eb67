#pragma once
// What the site answers, read into records, and the records the page receives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::site {

struct UserReply {
  std::optional<std::string> name;
  std::optional<std::string> email;
};

struct LoginReply {
  std::string token;
  UserReply user;
};

// Strict: the body must be a JSON object with a string "token" and an object "user" whose
// "name" and "email" are strings or null (or missing). Unknown keys are ignored; "token",
// "user", "name" or "email" given twice, or a null "user", is refused.
std::optional<LoginReply> read_login_reply(std::string_view body);

// Lenient: the "user" object's "name" and "email", each only when it is a string.
UserReply read_current_user(std::string_view body);

struct SiteProject {
  std::int64_t id = 0;
  std::string name;
};

// The usable entries of the list reply's "data" array, in order; nothing when the body is not
// JSON. A missing or non-array "data" gives an empty list.
std::optional<std::vector<SiteProject>> read_project_list(std::string_view body);

struct SiteAccountStatus {
  std::optional<std::string> base_url;
  bool logged_in = false;
  std::optional<std::string> name;
  std::optional<std::string> email;
};

std::string to_json(const SiteAccountStatus& status);
std::string to_json(const std::vector<SiteProject>& projects);

}  // namespace vexa::site
