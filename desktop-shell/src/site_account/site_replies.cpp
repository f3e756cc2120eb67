#include "site_account/site_replies.hpp"

#include <nlohmann/json.hpp>

#include "site_account/json_tree.hpp"

namespace vexa::site {
namespace {

using Kind = JsonTree::Kind;

// A string, null or missing field of a strict record; false when it has another type.
bool read_optional_string(const JsonTree& tree, JsonTree::Value v, std::optional<std::string>& out) {
  if (v.kind == Kind::null) {
    out.reset();
    return true;
  }
  if (v.kind != Kind::string) return false;
  out = std::string(tree.text(v));
  return true;
}

std::optional<UserReply> read_user_reply(const JsonTree& tree, JsonTree::Value v) {
  if (v.kind != Kind::object) return std::nullopt;
  UserReply user;
  bool has_name = false, has_email = false;
  for (const auto& m : tree.members(v)) {
    const auto key = tree.key(m);
    if (key == "name") {
      if (has_name || !read_optional_string(tree, m.value, user.name)) return std::nullopt;
      has_name = true;
    } else if (key == "email") {
      if (has_email || !read_optional_string(tree, m.value, user.email)) return std::nullopt;
      has_email = true;
    }
  }
  return user;
}

std::optional<std::string> string_member(const JsonTree& tree, std::optional<JsonTree::Value> object,
                                         std::string_view key) {
  if (!object) return std::nullopt;
  const auto v = tree.find(*object, key);
  if (!v || v->kind != Kind::string) return std::nullopt;
  return std::string(tree.text(*v));
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::optional<LoginReply> read_login_reply(std::string_view body) {
  const auto tree = JsonTree::parse(body);
  if (!tree || tree->root().kind != Kind::object) return std::nullopt;
  std::optional<std::string> token;
  std::optional<UserReply> user;
  for (const auto& m : tree->members(tree->root())) {
    const auto key = tree->key(m);
    if (key == "token") {
      if (token || m.value.kind != Kind::string) return std::nullopt;
      token = std::string(tree->text(m.value));
    } else if (key == "user") {
      if (user) return std::nullopt;
      user = read_user_reply(*tree, m.value);
      if (!user) return std::nullopt;
    }
  }
  if (!token || !user) return std::nullopt;
  return LoginReply{.token = std::move(*token), .user = std::move(*user)};
}

UserReply read_current_user(std::string_view body) {
  const auto tree = JsonTree::parse(body);
  if (!tree) return {};
  const auto user = tree->find(tree->root(), "user");
  return UserReply{.name = string_member(*tree, user, "name"), .email = string_member(*tree, user, "email")};
}

std::optional<std::vector<SiteProject>> read_project_list(std::string_view body) {
  const auto tree = JsonTree::parse(body);
  if (!tree) return std::nullopt;
  std::vector<SiteProject> projects;
  const auto data = tree->find(tree->root(), "data");
  if (!data || data->kind != Kind::array) return projects;
  for (const auto& entry : tree->members(*data)) {
    if (entry.value.kind != Kind::object) continue;
    const auto id_value = tree->find(entry.value, "id");
    const auto id = id_value ? tree->as_int64(*id_value) : std::nullopt;
    if (!id) continue;
    projects.push_back({.id = *id, .name = string_member(*tree, entry.value, "name").value_or("")});
  }
  return projects;
}

std::string to_json(const SiteAccountStatus& status) {
  nlohmann::ordered_json j;
  j["baseUrl"] = optional_text(status.base_url);
  j["loggedIn"] = status.logged_in;
  j["name"] = optional_text(status.name);
  j["email"] = optional_text(status.email);
  return dump(j);
}

std::string to_json(const std::vector<SiteProject>& projects) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& p : projects) {
    nlohmann::ordered_json entry;
    entry["id"] = p.id;
    entry["name"] = p.name;
    list.push_back(std::move(entry));
  }
  return dump(list);
}

}  // namespace vexa::site
