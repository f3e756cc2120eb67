#include <gtest/gtest.h>

#include <chrono>

#include "../support/peak_memory.hpp"
#include "canned_server.hpp"
#include "engine_fixture.hpp"
#include "lib/engine_probes.hpp"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test::CannedServer;

std::string http_reply(std::string_view body, std::string_view extra_header = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + std::string(extra_header) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST(HealthReply, SubstringRules) {
  struct Case {
    std::string_view reply;
    bool healthy;
  } cases[] = {
      {R"({"ok":true})", true},
      {R"({"ok": true})", true},
      {R"({"ok":  true})", false},  // two spaces: neither exact form
      {R"({"ok" : true})", false},
      {R"({"status":"ok","ready":true})", false},  // ok only as a value, true elsewhere
      {R"({"status":"ok","ready":true,"service":"vexa-studio"})", true},
      {R"({"service":"vexa-studio","ok":false})", false},  // no "true"
      {R"({"service":"vexa-studio","ready":true})", false},  // no quoted ok
      {R"({"OK":true})", false},
      {R"(ok: true)", false},
      {"", false},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n{\"ok\":true}", true},  // the status is not looked at
      {"HTTP/1.1 200 OK\r\nX-Service: vexa-studio\r\n\r\n{\"state\":\"ok\",\"live\":\"true\"}", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_healthy_reply(c.reply), c.healthy) << c.reply;
}

TEST(HealthProbe, SendsTheExactRequestAndJudgesTheReply) {
  CannedServer server(http_reply(R"({"ok":true})"));
  EXPECT_TRUE(probe_engine_health(server.port()));
  EXPECT_EQ(server.last_request(), "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                       "\r\nConnection: close\r\n\r\n");
}

TEST(HealthProbe, RepliesThatAreNotHealthy) {
  struct Case {
    const char* what;
    std::string reply;
  } cases[] = {
      {"markers missing", http_reply(R"({"status":"ok","ready":true})")},
      {"invalid UTF-8 in the body", http_reply("{\"ok\":true,\"x\":\"\xC3\x28\"}")},
      {"invalid UTF-8 in a header", http_reply(R"({"ok":true})", "X-Name: \xFF\r\n")},
      {"a surrogate encoded in UTF-8", http_reply("{\"ok\":true,\"x\":\"\xED\xA0\x80\"}")},
      {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n"},
      {"closed without a word", ""},
  };
  for (const auto& c : cases) {
    CannedServer server(c.reply);
    EXPECT_FALSE(probe_engine_health(server.port())) << c.what;
  }
}

TEST(HealthProbe, ValidMultiByteTextIsAccepted) {
  CannedServer server(http_reply("{\"ok\":true,\"name\":\"\xD9\x81\xD9\x8A\xD8\xAF\xD9\x8A\xD9\x88 \xF0\x9F\x8E\xAC\"}"));
  EXPECT_TRUE(probe_engine_health(server.port()));
}

// The server never answers: the probe ends only by its read limit, which it waits out in full.
TEST(HealthProbe, SilentServerAnswersFalseAfterTheReadLimit) {
  CannedServer server("", CannedServer::Mode::silent);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe_engine_health(server.port()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
}

// Stand-in programs on the engine port: one sends a healthy reply followed by far more than any
// health reply holds, the other sends a healthy reply too slowly to finish within the probe's
// limit. The probe ends, neither counts as healthy, and the probe's memory does not follow
// what the program sends.
TEST(HealthProbe, FloodingAndTricklingProgramsOnTheEnginePort) {
  for (const char* mode : {"flood", "trickle"}) {
    SCOPED_TRACE(mode);
    auto helper = test::start_helper({mode, "8000"});
    ASSERT_TRUE(test::wait_until([] { return port_in_use(8000); }, 60s));
    test::PeakMemoryGrowth memory;
    EXPECT_FALSE(probe_engine_health(8000));
    EXPECT_LT(memory.growth(), 32u << 20);
    test::stop(helper);
  }
}

TEST(HealthProbe, NothingListening) { EXPECT_FALSE(probe_engine_health(test::free_port())); }

TEST(PortInUse, ListeningAndFreePorts) {
  CannedServer server("", CannedServer::Mode::silent);
  EXPECT_TRUE(port_in_use(server.port()));
  EXPECT_FALSE(port_in_use(test::free_port()));
}

}  // namespace
}  // namespace vexa
