/*
 * Checks what the install heartbeat sends and when it stays quiet, against an HTTP server on the
 * loopback address. The fixture gives a test its own server, context and a configuration that is
 * fit to send; the test bends one part of it or of the server's answer, then looks at the requests
 * received and, in several cases, at the captured log. Most tests call report_install_once
 * directly, while the last goes through the task that fetches the configuration by a callback.
 */
#include "kestrival/shell/heartbeat.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/http_server.hpp"
#include "kestrival/testkit/log_capture.hpp"

namespace kestrival::shell::heartbeat {
namespace {

// Compared with the body as plain text, so the order of the members and the lack of blanks count
// too. The install id and version must agree with config() and the User-Agent check.
constexpr const char* kReport =
    R"({"install_id":"0123456789abcdef0123456789abcdef","app_version":"0.1.0","os":"macos",)"
    R"("arch":"x86_64"})";

class HeartbeatTest : public ::testing::Test {
 protected:
  // Keeps a proxy set in the environment from taking the loopback requests. Both spellings are set
  // because HTTP clients differ in which one they read.
  HeartbeatTest() { env_.set("no_proxy", "*").set("NO_PROXY", "*"); }

  // Passes every condition for sending, so in the table below the one change a case makes is what
  // stops the report.
  core::config::AppConfig config(std::string base) const {
    core::config::AppConfig config;
    config.cloud_base_url = std::move(base);
    config.install_id = "0123456789abcdef0123456789abcdef";
    config.telemetry_enabled = true;
    return config;
  }

  testkit::ScopedEnv env_;
  testkit::HttpServer server_;
  sync::Context ctx_{sync::system_clock()};
};

TEST_F(HeartbeatTest, SendsNothingWhenItMustNot) {
  struct Case {
    const char* name;
    void (*change)(core::config::AppConfig&);
  };
  const Case cases[] = {
      {"telemetry off", [](auto& c) { c.telemetry_enabled = false; }},
      {"empty install id", [](auto& c) { c.install_id.clear(); }},
      {"blank install id", [](auto& c) { c.install_id = " \t\u3000"; }},
      {"blank base URL", [](auto& c) { c.cloud_base_url = "   "; }},
      {"not http", [](auto& c) { c.cloud_base_url = "ftp" + c.cloud_base_url.substr(4); }},
      {"upper-case scheme",
       [](auto& c) { c.cloud_base_url = "HTTP" + c.cloud_base_url.substr(4); }},
  };
  // Captures from the lowest level up, so even a trace line about a skipped report would fail the
  // test.
  testkit::LogCapture log("trace");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = config(server_.url(""));
    c.change(cfg);
    report_install_once(ctx_, cfg);
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_THAT(log.lines(), testing::IsEmpty());
}

TEST_F(HeartbeatTest, ReportsOnceAndIgnoresAnyAnswer) {
  struct Case {
    const char* name;
    testkit::Reply reply;
  };
  const Case cases[] = {
      {"accepted", testkit::Reply::text(204, "")},
      {"server error", testkit::Reply::text(500, "broken")},
      {"hang-up",
       [] {
         testkit::Reply r;
         r.hang_up = true;
         return r;
       }()},
  };
  testkit::LogCapture log("trace");
  // The server keeps the requests of all cases, so the expected totals run 1, 2, 3. A second send
  // in an early case would show as one too many in the next.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("POST", "/v1/telemetry/install", c.reply);
    // Trailing slashes and blanks around the base are dropped by the update client.
    report_install_once(ctx_, config(" " + server_.url("//") + " "));
    const auto requests = server_.wait_for_requests(++sent);
    // Stops here on a wrong count, as back() needs a list that is not empty.
    ASSERT_EQ(requests.size(), sent);
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().target, "/v1/telemetry/install");
    EXPECT_EQ(requests.back().body, kReport);
    EXPECT_EQ(requests.back().header("User-Agent"), "kestrival-client/0.1.0");
  }
  EXPECT_THAT(log.lines(), testing::IsEmpty());
}

TEST_F(HeartbeatTest, RefusedConnectionIsSilent) {
  testkit::LogCapture log("trace");
  // Nothing listens on this port, so the failure comes from connecting and not from an answer.
  report_install_once(ctx_, config(testkit::unused_loopback_url("")));
  EXPECT_THAT(log.lines(), testing::IsEmpty());
}

TEST_F(HeartbeatTest, PlaceholderHostIsStillAttempted) {
  // The heartbeat does not apply the self-update's rule against the unconfigured host name.
  server_.route("POST", "/update.example.com/v1/telemetry/install", testkit::Reply::text(200, ""));
  // The host name stands in the path of a loopback URL, so the text is present while the request
  // stays on this machine. The base's path is kept in front of the endpoint's own.
  report_install_once(ctx_, config(server_.url("/update.example.com")));
  EXPECT_THAT(server_.wait_for_requests(1), testing::SizeIs(1));
}

TEST_F(HeartbeatTest, TaskReadsTheConfigurationOnItsThreadAndEnds) {
  server_.route("POST", "/v1/telemetry/install", testkit::Reply::text(200, ""));
  // A plain int is enough: the task's thread increments it, and it is read here after the join.
  int reads = 0;
  auto task = spawn_install_heartbeat(ctx_, [&] {
    ++reads;
    return config(server_.url(""));
  });
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->join_for(ctx_, std::chrono::seconds(30)));
  EXPECT_EQ(reads, 1);
  // No waiting is needed, since the joined task has already made its request.
  const auto requests = server_.requests();
  ASSERT_THAT(requests, testing::SizeIs(1));
  EXPECT_EQ(requests[0].body, kReport);
}

}  // namespace
}  // namespace kestrival::shell::heartbeat
