// The HTTP client against loopback peers: exact request bytes, status classes, time limits.
#include "common/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "../support/test_files.hpp"
#include "raw_http_server.hpp"

namespace vexa::http {
namespace {

using namespace std::chrono_literals;
using test::RawHttpServer;
using test::closed_port;
using test::http_reply;

TEST(HttpClient, SendsExactlyTheCallersHeadersInOrder) {
  RawHttpServer server(http_reply(200, "[1]"));
  auto out = perform({.method = "GET",
                      .url = server.url("/v1/models"),
                      .headers = {{"x-api-key", "k1"}, {"anthropic-version", "2023-06-01"}},
                      .timeout = 5s});
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(out->body, "[1]");
  auto port = std::to_string(server.port());
  EXPECT_EQ(server.requests().at(0), "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                         "\r\nx-api-key: k1\r\nanthropic-version: 2023-06-01\r\n\r\n");
}

TEST(HttpClient, PostsTheBodyWithoutExpectOrDefaultContentType) {
  RawHttpServer server(http_reply(201, "{}"));
  const std::string big(5000, 'b');   // large enough that curl would otherwise send Expect
  auto out = perform({.method = "POST",
                      .url = server.url("/api/chat"),
                      .headers = {{"Content-Type", "application/json"}},
                      .body = big,
                      .timeout = 5s});
  ASSERT_TRUE(out) << out.error().text;
  auto port = std::to_string(server.port());
  const auto request = server.requests().at(0);
  EXPECT_EQ(RawHttpServer::head(request), "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                              "\r\nContent-Type: application/json\r\nContent-Length: 5000");
  EXPECT_EQ(RawHttpServer::body(request), big);

  RawHttpServer bare(http_reply(200, ""));
  ASSERT_TRUE(perform({.method = "POST", .url = bare.url("/x"), .body = "a=b", .timeout = 5s}));
  EXPECT_EQ(RawHttpServer::head(bare.requests().at(0)),
            "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bare.port()) + "\r\nContent-Length: 3");
}

TEST(HttpClient, OtherMethodsAndEmptyHeaderValues) {
  RawHttpServer server(http_reply(200, ""));
  ASSERT_TRUE(perform({.method = "PUT", .url = server.url("/d"), .headers = {{"X-Empty", ""}}, .body = "{}",
                       .timeout = 5s}));
  ASSERT_TRUE(perform({.method = "DELETE", .url = server.url("/d"), .timeout = 5s}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("PUT /d HTTP/1.1\r\n"));
  EXPECT_NE(requests[0].find("\r\nX-Empty:\r\n"), std::string::npos) << requests[0];
  EXPECT_EQ(RawHttpServer::body(requests[0]), "{}");
  EXPECT_TRUE(requests[1].starts_with("DELETE /d HTTP/1.1\r\n"));
}

TEST(HttpClient, StatusClasses) {
  struct Case {
    int status;
    bool ok;
  } cases[] = {{200, true}, {204, true}, {299, true}, {302, true}, {399, true},
               {400, false}, {401, false}, {403, false}, {404, false}, {429, false}, {500, false}};
  for (const auto& c : cases) {
    RawHttpServer server(http_reply(c.status, c.status == 204 ? "" : "body-" + std::to_string(c.status)));
    auto out = perform({.url = server.url("/"), .timeout = 5s});
    ASSERT_EQ(out.has_value(), c.ok) << c.status;
    const std::string body = c.status == 204 ? "" : "body-" + std::to_string(c.status);
    if (c.ok) {
      EXPECT_EQ(out->status, c.status);
      EXPECT_EQ(out->body, body);
    } else {
      EXPECT_EQ(out.error().kind, FailureKind::status);
      EXPECT_EQ(out.error().status, c.status);
      EXPECT_EQ(out.error().body, body);
    }
  }
}

TEST(HttpClient, TransportFailures) {
  auto refused = perform({.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/", .timeout = 5s});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FailureKind::connect);
  EXPECT_FALSE(refused.error().text.empty());

  // The server never answers: only the limit can end the call.
  RawHttpServer silent("", RawHttpServer::Mode::silent);
  auto timed_out = perform({.url = silent.url("/"), .timeout = 300ms});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, FailureKind::timeout);

  auto not_http = perform({.url = "file:///etc/passwd", .timeout = 1s});
  ASSERT_FALSE(not_http);
  EXPECT_EQ(not_http.error().kind, FailureKind::other);
}

// The limit covers the body too: a reply whose body never ends fails as a time-out.
TEST(HttpClient, TimeLimitCoversTheBody) {
  RawHttpServer stalls("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial",
                       RawHttpServer::Mode::headers_then_stall);
  auto out = perform({.url = stalls.url("/"), .timeout = 300ms});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, FailureKind::timeout);
}

// The body never ends: a call that waited for it would fail at its limit.
TEST(HttpClient, IgnoringTheBodyStopsAtTheStatus) {
  RawHttpServer stalls("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial",
                       RawHttpServer::Mode::headers_then_stall);
  auto out = perform({.url = stalls.url("/"), .timeout = 60s, .body_mode = BodyMode::ignore});
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(out->body, "");

  RawHttpServer denied(http_reply(401, "nope"));
  auto failed = perform({.url = denied.url("/"), .timeout = 5s, .body_mode = BodyMode::ignore});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, FailureKind::status);
  EXPECT_EQ(failed.error().status, 401);
  EXPECT_EQ(failed.error().body, "");
}

TEST(HttpClient, BodyLimitAndSink) {
  RawHttpServer server(http_reply(200, std::string(10'000, 'z')));
  auto too_large = perform({.url = server.url("/"), .timeout = 5s, .max_body_bytes = 4096});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, FailureKind::too_large);

  std::string streamed;
  auto sunk = perform({.url = server.url("/"), .timeout = 5s, .sink = [&](std::string_view chunk) {
                         streamed.append(chunk);
                         return true;
                       }});
  ASSERT_TRUE(sunk);
  EXPECT_EQ(sunk->body, "");
  EXPECT_EQ(streamed, std::string(10'000, 'z'));

  auto stopped = perform({.url = server.url("/"), .timeout = 5s, .sink = [](std::string_view) { return false; }});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, FailureKind::aborted);
}

// The caller gives up once the silent server holds its request; the limit is far off.
TEST(HttpClient, KeepGoingCancelsAStalledTransfer) {
  RawHttpServer silent("", RawHttpServer::Mode::silent);
  auto out = perform({.url = silent.url("/"), .timeout = 600s, .keep_going = [&] {
                        return silent.requests().empty();
                      }});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, FailureKind::aborted);
}

TEST(HttpClient, HeaderInjectionIsRefused) {
  RawHttpServer server(http_reply(200, ""));
  for (auto header : {Header{"Authorization", "Bearer a\r\nX-Evil: 1"}, Header{"Bad\nName", "v"},
                      Header{"Na:me", "v"}, Header{"", "v"}, Header{"x-api-key", std::string("sk-a\0rest", 9)}}) {
    auto out = perform({.url = server.url("/"), .headers = {header}, .timeout = 5s});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, FailureKind::other);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, EnvironmentProxyIsNotUsed) {
  RawHttpServer server(http_reply(200, "direct"));
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  test::ScopedEnv http_proxy("http_proxy", dead);
  test::ScopedEnv https_proxy("HTTPS_PROXY", dead);
  test::ScopedEnv all_proxy("ALL_PROXY", dead);
  auto out = perform({.url = server.url("/"), .timeout = 5s});
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->body, "direct");
}

}  // namespace
}  // namespace vexa::http
