// The six site-account commands through the dispatcher, against a loopback stand-in for the
// site and the real secret service of a private session bus.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "ai_complete/keychain.hpp"
#include "fake_site.hpp"
#include "lib/dispatcher.hpp"

namespace vexa {
namespace {

using test::FakeSite;
using Headers = std::set<std::string>;

constexpr const char* kToken = "site-account:token";
constexpr const char* kUrl = "site-account:url";

const std::string kUserA = R"({"user":{"name":"Ana","email":"ana@example.com"}})";
const std::string kLoginA = R"({"token":"tok-A","user":{"name":"Ana","email":"ana@example.com"}})";

// The reply text, or "error:" and the error text.
std::string call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
  const std::string json = args.dump();
  Args a(name, json);
  ShellContext ctx;
  auto reply = dispatch(name, a, ctx);
  if (!reply) return "not found";
  return *reply ? **reply : "error:" + reply->error();
}

// What the store holds, or "<none>" (no entry) / "<failed>".
std::string stored(const char* user) {
  auto entry = keychain_entry(user);
  if (!entry) return "<failed>";
  auto secret = entry->read_secret();
  if (!secret) return secret.error().kind == KeychainFailureKind::no_entry ? "<none>" : "<failed>";
  return std::string(secret->view());
}

void store(const char* user, std::string_view value) { ASSERT_TRUE(keychain_entry(user)->write_secret(value)); }

void forget(const char* user) { (void)keychain_entry(user)->delete_secret(); }

std::string status_json(const std::optional<std::string>& url, bool logged_in,
                        const std::optional<std::string>& name = std::nullopt,
                        const std::optional<std::string>& email = std::nullopt) {
  nlohmann::ordered_json j;
  j["baseUrl"] = url ? nlohmann::ordered_json(*url) : nlohmann::ordered_json(nullptr);
  j["loggedIn"] = logged_in;
  j["name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
  j["email"] = email ? nlohmann::ordered_json(*email) : nlohmann::ordered_json(nullptr);
  return j.dump();
}

class SiteAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    forget(kToken);
    forget(kUrl);
    site.answer("POST /api/v1/auth/login", {.body = kLoginA});
    site.answer("GET /api/v1/auth/user", {.body = kUserA});
    site.answer("POST /api/v1/auth/logout", {.status = 204});
    site.answer("GET /api/v1/projects", {.body = R"({"data":[]})"});
    site.answer("GET /api/v1/projects/12/document", {.body = R"({"version":3})"});
    site.answer("PUT /api/v1/projects/12/document", {.body = R"({"version":4})"});
  }
  void TearDown() override {
    forget(kToken);
    forget(kUrl);
  }

  std::string sign_in() {
    auto reply = call("site_account_login", {{"baseUrl", site.url()}, {"email", "ana@example.com"}, {"password", "pw"}});
    EXPECT_EQ(reply, status_json(site.url(), true, "Ana", "ana@example.com"));
    site.forget();
    return reply;
  }

  // The previous account is still the one stored.
  void expect_still_signed_in_as_a() {
    EXPECT_EQ(stored(kToken), "tok-A");
    EXPECT_EQ(stored(kUrl), site.url());
  }

  FakeSite site;
};

TEST_F(SiteAccount, SignInSendsTheBodyAndStoresTheAccount) {
  const auto reply = call("site_account_login", {{"baseUrl", "  " + site.url() + "///\t"},
                                                 {"email", "\u00A0 ana@example.com \n"},
                                                 {"password", " p\"w\u00e9\\ "}});
  EXPECT_EQ(reply, status_json(site.url(), true, "Ana", "ana@example.com"));
  const auto seen = site.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/v1/auth/login");
  EXPECT_EQ(seen[0].body,
            "{\"device_name\":\"Vexa Studio desktop\",\"email\":\"ana@example.com\",\"password\":\" p\\\"w\u00e9\\\\ \"}");
  EXPECT_EQ(seen[0].names(), (Headers{"accept", "content-length", "content-type", "host"}));
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(stored(kToken), "tok-A");
  EXPECT_EQ(stored(kUrl), site.url());

  site.forget();
  EXPECT_EQ(call("site_account_status"), status_json(site.url(), true, "Ana", "ana@example.com"));
  const auto check = site.seen();
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0].method, "GET");
  EXPECT_EQ(check[0].path, "/api/v1/auth/user");
  EXPECT_EQ(check[0].names(), (Headers{"accept", "authorization", "host"}));
  EXPECT_EQ(check[0].header("Authorization"), "Bearer tok-A");
  EXPECT_EQ(check[0].header("Accept"), "application/json");
}

TEST_F(SiteAccount, SignInReplyMayLackNameAndEmail) {
  site.answer("POST /api/v1/auth/login", {.body = R"({"user":{"name":null},"token":"tok-B","extra":1})"});
  EXPECT_EQ(call("site_account_login", {{"baseUrl", site.url()}, {"email", "b@x"}, {"password", " "}}),
            status_json(site.url(), true));
  EXPECT_EQ(site.seen().at(0).body, R"({"device_name":"Vexa Studio desktop","email":"b@x","password":" "})");
  EXPECT_EQ(stored(kToken), "tok-B");
}

TEST_F(SiteAccount, SignInRefusalsComeBeforeAnyTraffic) {
  sign_in();
  struct Case {
    std::string url, email, password, expected;
  };
  const std::vector<Case> cases = {
      {"", "", "", "error:empty_url"},
      {"  //  ", "a@x", "pw", "error:empty_url"},
      {"ftp://example.com", "", "pw", "error:bad_url"},
      {"HTTPS://example.com", "a@x", "pw", "error:bad_url"},
      {"https:// example.com", "a@x", "pw", "error:bad_url"},
      {"http://example.com", "", "", "error:https_required"},
      {"http://LOCALHOST:1", "a@x", "pw", "error:https_required"},
      {site.url(), "   ", "pw", "error:empty"},
      {site.url(), "a@x", "", "error:empty"},
      {site.url(), "", "", "error:empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("site_account_login", {{"baseUrl", c.url}, {"email", c.email}, {"password", c.password}}),
              c.expected)
        << c.url << " / " << c.email;
  }
  EXPECT_TRUE(site.seen().empty());
  expect_still_signed_in_as_a();
}

TEST_F(SiteAccount, FailedSignInKeepsThePreviousAccount) {
  sign_in();
  struct Case {
    FakeSite::Answer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{.status = 401}, "error:unauthorized"},
      {{.status = 403}, "error:unauthorized"},
      {{.status = 422, .body = R"({"message":"bad"})"}, "error:bad_credentials"},
      {{.status = 429}, "error:rate_limited"},
      {{.status = 500}, "error:http_500"},
      {{.status = 404}, "error:http_404"},
      {{.status = 400}, "error:http_400"},
      {{.status = 200, .body = "<html>welcome</html>"}, "error:bad_reply"},
      {{.status = 200, .body = R"({"token":"tok-B"})"}, "error:bad_reply"},
      {{.status = 200, .body = R"({"token":"tok-B","user":null})"}, "error:bad_reply"},
      {{.status = 200, .body = R"({"token":"tok-B","token":"tok-C","user":{}})"}, "error:bad_reply"},
      {{.status = 200, .body = R"({"token":"tok-B","user":{"name":"B","name":"C"}})"}, "error:bad_reply"},
      {{.status = 200, .body = R"({"token":42,"user":{}})"}, "error:bad_reply"},
      {{.status = 201, .body = R"({"token":"tok-B","user":{}})", .cut_short = true}, "error:bad_reply"},
      {{.status = 204}, "error:bad_reply"},
  };
  for (const auto& c : cases) {
    site.answer("POST /api/v1/auth/login", c.answer);
    EXPECT_EQ(call("site_account_login", {{"baseUrl", site.url()}, {"email", "b@x"}, {"password", "pw"}}), c.expected)
        << c.answer.status << " " << c.answer.body;
    expect_still_signed_in_as_a();
  }
  EXPECT_EQ(call("site_account_login", {{"baseUrl", FakeSite::closed_url()}, {"email", "b@x"}, {"password", "pw"}}),
            "error:network");
  expect_still_signed_in_as_a();
  EXPECT_EQ(call("site_account_status"), status_json(site.url(), true, "Ana", "ana@example.com"));
}

// An address the store cannot hold (longer than a secret may be) fails after the token was
// stored: the token stays, the stored address is the earlier one.
TEST_F(SiteAccount, AddressTooLongForTheStoreKeepsTheNewToken) {
  sign_in();
  const std::string prefix = "/" + std::string(1300, 'a');
  site.answer("POST " + prefix + "/api/v1/auth/login", {.body = R"({"token":"tok-B","user":{}})"});
  const auto reply =
      call("site_account_login", {{"baseUrl", site.url() + prefix}, {"email", "b@x"}, {"password", "pw"}});
  EXPECT_TRUE(reply.starts_with("error:keychain:")) << reply;
  EXPECT_EQ(site.seen().size(), 1u);
  EXPECT_EQ(stored(kToken), "tok-B");
  EXPECT_EQ(stored(kUrl), site.url());
}

TEST_F(SiteAccount, StatusReportsWhatIsStoredAndWhatTheSiteSays) {
  EXPECT_EQ(call("site_account_status"), status_json(std::nullopt, false));
  store(kToken, "tok-A");
  EXPECT_EQ(call("site_account_status"), status_json(std::nullopt, false));
  forget(kToken);
  store(kUrl, site.url());
  EXPECT_EQ(call("site_account_status"), status_json(site.url(), false));
  store(kToken, "");
  EXPECT_EQ(call("site_account_status"), status_json(site.url(), false));
  EXPECT_TRUE(site.seen().empty());

  store(kToken, "tok-A");
  struct Case {
    FakeSite::Answer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{.body = R"({"user":{"email":"ana@example.com"}})"}, status_json(site.url(), false, std::nullopt, "ana@example.com")},
      {{.body = R"({"user":{"name":"","email":7}})"}, status_json(site.url(), true, "")},
      {{.body = R"({"user":{"name":["Ana"]}})"}, status_json(site.url(), false)},
      {{.body = R"({"name":"Ana"})"}, status_json(site.url(), false)},
      {{.body = "not json"}, status_json(site.url(), false)},
      {{.body = kUserA, .cut_short = true}, status_json(site.url(), false)},
      {{.status = 401, .body = kUserA}, status_json(site.url(), false)},
      {{.status = 500, .body = kUserA}, status_json(site.url(), false)},
      {{.status = 200, .body = kUserA}, status_json(site.url(), true, "Ana", "ana@example.com")},
  };
  for (const auto& c : cases) {
    site.answer("GET /api/v1/auth/user", c.answer);
    EXPECT_EQ(call("site_account_status"), c.expected) << c.answer.status << " " << c.answer.body;
    // A rejected token is not the shell's to remove.
    EXPECT_EQ(stored(kToken), "tok-A");
  }
}

TEST_F(SiteAccount, StatusWhileTheSiteIsDownThenBack) {
  sign_in();
  site.stop();
  EXPECT_EQ(call("site_account_status"), status_json(site.url(), false));
  expect_still_signed_in_as_a();
  site.restart();
  EXPECT_EQ(call("site_account_status"), status_json(site.url(), true, "Ana", "ana@example.com"));
}

TEST_F(SiteAccount, SignOutForgetsTheTokenAndKeepsTheAddress) {
  sign_in();
  EXPECT_EQ(call("site_account_logout"), "null");
  const auto seen = site.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/v1/auth/logout");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-A");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].names(), (Headers{"accept", "authorization", "content-length", "host"}));
  EXPECT_EQ(stored(kToken), "<none>");
  EXPECT_EQ(stored(kUrl), site.url());

  site.forget();
  EXPECT_EQ(call("site_account_status"), status_json(site.url(), false));
  EXPECT_EQ(call("site_account_logout"), "null");
  EXPECT_TRUE(site.seen().empty());

  // The sign-in form offers the kept address; signing in again works as before.
  sign_in();
  site.answer("POST /api/v1/auth/logout", {.status = 500});
  EXPECT_EQ(call("site_account_logout"), "null");
  EXPECT_EQ(stored(kToken), "<none>");
}

TEST_F(SiteAccount, SignOutWhileTheSiteIsDown) {
  sign_in();
  site.stop();
  EXPECT_EQ(call("site_account_logout"), "null");
  EXPECT_EQ(stored(kToken), "<none>");
  EXPECT_EQ(stored(kUrl), site.url());
}

TEST_F(SiteAccount, ProjectListKeepsUsableEntries) {
  sign_in();
  site.answer("GET /api/v1/projects",
              {.body = R"({"data": [{"id": 7, "name": "Promo"}, {"id": "8", "name": "X"}, {"id": 9}, 5]})"});
  EXPECT_EQ(call("site_account_projects"), R"([{"id":7,"name":"Promo"},{"id":9,"name":""}])");
  const auto seen = site.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/v1/projects");
  EXPECT_EQ(seen[0].names(), (Headers{"accept", "authorization", "host"}));
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-A");

  site.answer("GET /api/v1/projects", {.body = R"({"data":[{"id":3.5},{"id":9223372036854775808},{"id":-2,"name":"Old"}]})"});
  EXPECT_EQ(call("site_account_projects"), R"([{"id":-2,"name":"Old"}])");
  EXPECT_EQ(call("site_account_document_get", {{"id", -2}}), "error:bad_id");
  site.answer("GET /api/v1/projects", {.body = R"({"items":[{"id":1}]})"});
  EXPECT_EQ(call("site_account_projects"), "[]");
  site.answer("GET /api/v1/projects", {.body = R"({"data":{"id":1,"name":"a"}})"});
  EXPECT_EQ(call("site_account_projects"), "[]");
  site.answer("GET /api/v1/projects", {.body = "<html>"});
  EXPECT_EQ(call("site_account_projects"), "error:bad_reply");
}

TEST_F(SiteAccount, ListAndReadFailuresBecomeCodes) {
  sign_in();
  struct Case {
    FakeSite::Answer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{.status = 401}, "error:unauthorized"},   {{.status = 403}, "error:unauthorized"},
      {{.status = 422}, "error:bad_credentials"}, {{.status = 429}, "error:rate_limited"},
      {{.status = 500}, "error:http_500"},       {{.status = 404}, "error:http_404"},
      {{.status = 200, .body = R"({"data":[]})", .cut_short = true}, "error:bad_reply"},
  };
  for (const auto& c : cases) {
    site.answer("GET /api/v1/projects", c.answer);
    site.answer("GET /api/v1/projects/12/document", c.answer);
    EXPECT_EQ(call("site_account_projects"), c.expected) << c.answer.status;
    EXPECT_EQ(call("site_account_document_get", {{"id", 12}}), c.expected) << c.answer.status;
  }
  expect_still_signed_in_as_a();

  site.stop();
  EXPECT_EQ(call("site_account_projects"), "error:network");
  EXPECT_EQ(call("site_account_document_get", {{"id", 12}}), "error:network");
  EXPECT_EQ(call("site_account_document_put", {{"id", 12}, {"expectedVersion", 1}, {"documentJson", "{}"}}),
            "error:network");
}

TEST_F(SiteAccount, SignedOutOrBadIdNeverReachesTheSite) {
  const nlohmann::json put_args = {{"id", 12}, {"expectedVersion", 1}, {"documentJson", "{}"}};
  EXPECT_EQ(call("site_account_projects"), "error:not_logged_in");
  EXPECT_EQ(call("site_account_document_get", {{"id", 12}}), "error:not_logged_in");
  EXPECT_EQ(call("site_account_document_put", put_args), "error:not_logged_in");
  EXPECT_EQ(call("site_account_document_put", {{"id", 12}, {"expectedVersion", 1}, {"documentJson", "[1]"}}),
            "error:not_logged_in");
  EXPECT_EQ(call("site_account_document_get", {{"id", 0}}), "error:bad_id");
  EXPECT_EQ(call("site_account_document_put", {{"id", -1}, {"expectedVersion", 1}, {"documentJson", "[1]"}}),
            "error:bad_id");
  store(kUrl, site.url());  // an address without a token is still signed out
  EXPECT_EQ(call("site_account_projects"), "error:not_logged_in");
  forget(kUrl);
  store(kToken, "tok-A");
  EXPECT_EQ(call("site_account_document_get", {{"id", 12}}), "error:not_logged_in");
  EXPECT_TRUE(site.seen().empty());
}

TEST_F(SiteAccount, ArgumentsAreCheckedFirst) {
  sign_in();
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"site_account_login", {{"baseUrl", site.url()}, {"email", "a@x"}}},
      {"site_account_login", {{"baseUrl", site.url()}, {"email", 5}, {"password", "pw"}}},
      {"site_account_document_get", nlohmann::json::object()},
      {"site_account_document_get", {{"id", "12"}}},
      {"site_account_document_get", {{"id", 12.5}}},
      {"site_account_document_put", {{"id", 12}, {"documentJson", "{}"}}},
      {"site_account_document_put", {{"id", 12}, {"expectedVersion", 1}, {"documentJson", {{"a", 1}}}}},
  };
  for (const auto& [name, args] : cases) {
    const auto reply = call(name, args);
    EXPECT_TRUE(reply.starts_with("error:invalid args `")) << name << " " << args.dump() << " -> " << reply;
  }
  EXPECT_TRUE(site.seen().empty());
  expect_still_signed_in_as_a();
}

TEST_F(SiteAccount, DocumentReadReturnsTheBodyUnchanged) {
  sign_in();
  for (std::string body : {std::string("{ \"version\": 3,\n  \"title\": \"caf\u00e9\" }\n"),
                           std::string("<html>\"not\" json\\</html>"), std::string()}) {
    site.answer("GET /api/v1/projects/12/document", {.body = body});
    const auto reply = call("site_account_document_get", {{"id", 12}});
    EXPECT_EQ(nlohmann::json::parse(reply), body) << reply;
  }
  EXPECT_EQ(site.seen().at(0).path, "/api/v1/projects/12/document");
  EXPECT_EQ(site.seen().at(0).names(), (Headers{"accept", "authorization", "host"}));

  // Bytes that are not UTF-8 arrive replaced, so the reply stays valid JSON.
  site.answer("GET /api/v1/projects/12/document", {.body = "{\"t\":\"a\xff\"}"});
  EXPECT_EQ(call("site_account_document_get", {{"id", 12}}), "\"{\\\"t\\\":\\\"a\uFFFD\\\"}\"");
}

TEST_F(SiteAccount, DocumentWriteSendsTheSortedDocument) {
  sign_in();
  EXPECT_EQ(call("site_account_document_put",
                 {{"id", 12},
                  {"expectedVersion", 4},
                  {"documentJson", R"({"b": 1, "a": {"d": 2, "c": 3}, "expected_version": 99})"}}),
            R"({"outcome":"ok","body":"{\"version\":4}"})");
  auto seen = site.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].path, "/api/v1/projects/12/document");
  EXPECT_EQ(seen[0].body, R"({"a":{"c":3,"d":2},"b":1,"expected_version":4})");
  EXPECT_EQ(seen[0].names(), (Headers{"accept", "authorization", "content-length", "content-type", "host"}));
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-A");

  // The version is the page's, negative or not; only the project id is checked.
  site.forget();
  EXPECT_EQ(call("site_account_document_put",
                 {{"id", 12}, {"expectedVersion", -3}, {"documentJson", R"({"n":12345678901234567890123,"f":0.1})"}}),
            R"({"outcome":"ok","body":"{\"version\":4}"})");
  EXPECT_EQ(site.seen().at(0).body, R"({"expected_version":-3,"f":0.1,"n":12345678901234567890123})");

  // A large document passes through whole.
  site.forget();
  const std::string big(8 << 20, 'x');
  EXPECT_EQ(call("site_account_document_put",
                 {{"id", 12}, {"expectedVersion", 0}, {"documentJson", R"({"blob":")" + big + R"("})"}}),
            R"({"outcome":"ok","body":"{\"version\":4}"})");
  EXPECT_EQ(site.seen().at(0).body, R"({"blob":")" + big + R"(","expected_version":0})");
}

TEST_F(SiteAccount, DocumentWriteOutcomes) {
  sign_in();
  struct Case {
    FakeSite::Answer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{.status = 200, .body = R"({"version":5})"}, R"({"outcome":"ok","body":"{\"version\":5}"})"},
      {{.status = 201, .body = "created"}, R"({"outcome":"ok","body":"created"})"},
      {{.status = 409, .body = ""}, R"({"outcome":"conflict","body":""})"},
      {{.status = 409, .body = R"({"version":9})"}, R"({"outcome":"conflict","body":"{\"version\":9}"})"},
      {{.status = 409, .body = R"({"version":9})", .cut_short = true}, R"({"outcome":"conflict","body":""})"},
      {{.status = 200, .body = R"({"version":5})", .cut_short = true}, R"({"outcome":"ok","body":""})"},
      {{.status = 204}, "error:http_204"},
      {{.status = 202}, "error:http_202"},
      {{.status = 302}, "error:http_302"},
      {{.status = 304}, "error:http_304"},
      {{.status = 401}, "error:unauthorized"},
      {{.status = 403}, "error:unauthorized"},
      {{.status = 422}, "error:invalid_document"},
      {{.status = 429}, "error:rate_limited"},
      {{.status = 500}, "error:http_500"},
      {{.status = 400}, "error:http_400"},
  };
  for (const auto& c : cases) {
    site.answer("PUT /api/v1/projects/12/document", c.answer);
    EXPECT_EQ(call("site_account_document_put", {{"id", 12}, {"expectedVersion", 2}, {"documentJson", "{}"}}),
              c.expected)
        << c.answer.status;
  }
  expect_still_signed_in_as_a();
}

TEST_F(SiteAccount, DocumentWriteRefusesNonObjectsBeforeSending) {
  sign_in();
  for (const char* document : {"[1,2]", "42", "\"x\"", "null", "", "{\"a\":", "{} {}", "{\"a\":1e999}"}) {
    EXPECT_EQ(call("site_account_document_put", {{"id", 12}, {"expectedVersion", 1}, {"documentJson", document}}),
              "error:invalid_document")
        << document;
  }
  EXPECT_TRUE(site.seen().empty());
}

// Run on a bus where no secret service answers.
TEST(StoreUnreachable, SignInFailsWithTheStoreTextAndNothingElseBreaks) {
  FakeSite site;
  site.answer("POST /api/v1/auth/login", {.body = kLoginA});
  const auto reply = call("site_account_login", {{"baseUrl", site.url()}, {"email", "a@x"}, {"password", "pw"}});
  EXPECT_TRUE(reply.starts_with("error:keychain:")) << reply;
  EXPECT_GT(reply.size(), std::string("error:keychain:").size());
  EXPECT_EQ(call("site_account_status"), status_json(std::nullopt, false));
  EXPECT_EQ(call("site_account_logout"), "null");
  EXPECT_EQ(call("site_account_projects"), "error:not_logged_in");
  EXPECT_EQ(site.seen().size(), 1u);
}

}  // namespace
}  // namespace vexa
