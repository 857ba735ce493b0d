// The device firmware probe and the update check against the simulated mouse and a loopback
// update service.
#include <gtest/gtest.h>

#include "engine_firmware_fixture.hpp"
#include "engine_lifetime.hpp"

namespace kestrival::core::engine {
namespace {

using testing::FirmwareFlowFixture;
using testing::kMouseId;
using Lines = std::vector<std::string>;

// Drives the firmware probe and the update check end to end. A test builds an engine with start(),
// puts a mouse on the simulated radio with add_mouse(), then calls probe_firmware or
// check_for_device. The outcome is judged from the return value, the engine's snapshot, the
// drained events and the state requests the mouse answered, and for the check also from what the
// HTTP service recorded. Table-driven tests reuse the fixture's members, so each pass ends by
// tearing down the engine and then dropping the mouse.
class engine_firmware_check : public FirmwareFlowFixture {};

TEST_F(engine_firmware_check, TheProbeReadsTheActiveVersionAndTheMouseThatAnswered) {
  start();
  add_mouse();
  const auto probe = probe_firmware(*engine, ctx());
  EXPECT_EQ(probe, (FirmwareProbe{"1.0.0", kMouseId}));
  // One image state request has to be enough for the version; a retry or a second read would raise
  // this count.
  EXPECT_EQ(state_reads(), 1u);
  // Paused for a check, then resumed without a session, as none ran before.
  EXPECT_EQ(connection_statuses(drain_events()), (Lines{"checking", "disconnected"}));
  // The pause must leave nothing behind: no transport task, since none ran before, no paused
  // audio, and a connection lock that the next command can take.
  const auto s = engine->snapshot();
  EXPECT_FALSE(s.diagnostics.transport.transport_task_running);
  EXPECT_FALSE(with_state([](EngineInner& st) { return st.audio_paused; }));
  EXPECT_FALSE(parts(*engine).connection_lock->is_locked());
}

TEST_F(engine_firmware_check, AConnectedMouseIsConnectedAgainAfterTheProbe) {
  start();
  add_mouse();
  connect(*engine, ctx());
  // The test polls for the session instead of relying on connect having finished it, because the
  // pause below needs a live session to stop.
  ASSERT_TRUE(testkit::eventually(
      [&] { return engine->snapshot().connection_status == ConnectionStatus::Connected; }));
  // Drops the events of connecting, so that the statuses read after the probe start close to the
  // pause.
  drain_events();
  const auto probe = probe_firmware(*engine, ctx());
  EXPECT_EQ(probe.version, "1.0.0");
  auto statuses = connection_statuses(drain_events());
  // Snapshots the running session broadcast before the pause may come first.
  while (!statuses.empty() && statuses.front() == "connected")
    statuses.erase(statuses.begin());
  // Fatal on purpose, because the next lines index the first two entries.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], "disconnected");  // the session stopped by the pause
  EXPECT_EQ(statuses[1], "checking");
  // The reconnect may still be under way when the probe returns, so this is polled as well.
  EXPECT_TRUE(testkit::eventually(
      [&] { return engine->snapshot().connection_status == ConnectionStatus::Connected; }));
}

TEST_F(engine_firmware_check, AProbeThatFailsLogsWhyAndFallsBackToThePauseTarget) {
  struct Case {
    const char* name;
    std::optional<std::string> ble_address;
    bool mouse_present;
    bool silent_discovery;  // the mouse connects but never lists its services
    // Only the start of the reason is compared. An empty prefix still requires the fixed lead text
    // of the warning but accepts whatever reason follows it.
    std::string reason_prefix;
    // What the probe names as its device although it read no version: the configured address, or
    // nothing when that is unset or blank.
    std::optional<std::string> device_id;
  };
  const std::string configured = "11111111-2222-3333-4444-555555555555";
  const Case cases[] = {
      {"no mouse, no address", std::nullopt, false, false, "device not found: ", std::nullopt},
      {"no mouse, a configured address", configured, false, false, "", configured},
      {"an address of blanks is no target", std::string("  "), false, false,
       "device not found: ", std::nullopt},
      {"no answer within the limit", std::nullopt, true, true, "设备未及时回应", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto setup = flow_setup();
    setup.config.ble_address = c.ble_address;
    // 750 ms is well under the fixture's 10 s probe limit, so the search itself gives up first and
    // the reason is "device not found" instead of a timeout.
    if (!c.mouse_present) setup.timings.transport.firmware_find = std::chrono::milliseconds(750);
    // The limits are turned round here: the probe's 300 ms run out long before the 20 s allowed
    // for discovery, so the reported reason is the probe's own timeout.
    if (c.silent_discovery) {
      setup.timings.firmware_probe = std::chrono::milliseconds(300);
      setup.timings.transport.discover = std::chrono::seconds(20);
    }
    start(std::move(setup));
    if (c.mouse_present) add_mouse().set_discovery_faults({.services_silent = true});
    const auto probe = probe_firmware(*engine, ctx());
    EXPECT_EQ(probe.version, std::nullopt);
    EXPECT_EQ(probe.device_id, c.device_id);
    const auto logs = engine->snapshot().logs;
    const auto warning = std::find_if(logs.begin(), logs.end(),
                                      [](const LogEntry& e) { return e.level == LogLevel::Warn; });
    ASSERT_NE(warning, logs.end());
    // rfind with position 0 can only match at the start, so a result of 0 means "begins with".
    EXPECT_EQ(warning->message.rfind("读取鼠标固件版本失败：" + c.reason_prefix, 0), 0u)
        << warning->message;
    // For the timeout the whole message is fixed, so nothing may follow the reason.
    if (c.reason_prefix == "设备未及时回应") {
      EXPECT_EQ(warning->message, "读取鼠标固件版本失败：设备未及时回应");
    }
    // A failed probe goes through the same pause and resume as a successful one.
    EXPECT_EQ(connection_statuses(drain_events()), (Lines{"checking", "disconnected"}));
    EXPECT_FALSE(with_state([](EngineInner& st) { return st.audio_paused; }));
    teardown(*engine);
    mouse.reset();
  }
}

TEST_F(engine_firmware_check, TheCheckAsksTheServiceTwiceAndTheMouseOnceAndSendsItsVerdict) {
  struct Case {
    const char* name;
    std::string answer;
    bool mouse_present;
    std::string verdict;  // the last status line
  };
  // Verdicts use the format of timeline(): phase, percent, detail, then " +info". An empty detail
  // leaves two spaces, as in "blocked 100  +info". An offer without a version leaves a gap in the
  // text, and an unread mouse shows as 未知.
  const Case cases[] = {
      {"an update", offer("1.1.0"), true, "available 100 发现新版本 1.1.0（当前 1.0.0） +info"},
      {"an update without a version, mouse unread", R"({"update_available":true})", false,
       "available 100 发现新版本 （当前 未知） +info"},
      {"blocked wins over available",
       R"({"update_available":true,"blocked":true,"message":"停用"})", true,
       "blocked 100 停用 +info"},
      {"blocked with an empty message", R"({"blocked":true})", true, "blocked 100  +info"},
      {"up to date", R"({})", true, "up_to_date 100 当前固件已是最新版本 +info"},
      {"up to date with a message", R"({"message":"无需更新"})", true,
       "up_to_date 100 无需更新 +info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass gets its own service, so the request count below starts from zero. It is declared
    // before the engine is started and destroyed after teardown, so the engine does not outlive
    // it.
    testkit::HttpServer service;
    service.route("GET", "/v1/app/policy",
                  testkit::Reply::text(200, R"({"update_required":false,"min_supported":"0"})"));
    service.route("GET", "/v1/firmware/check", testkit::Reply::text(200, c.answer));
    auto setup = flow_setup();
    setup.config.cloud_base_url = service.url("");
    start(std::move(setup));
    // Without a mouse the probe runs until its search or the 10 s limit ends, and the check still
    // goes on to ask the service.
    if (c.mouse_present) add_mouse();
    auto checked = check_for_device(*engine, ctx(), kMouseFirmwareProduct);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(timeline(), (Lines{"checking 5 正在读取设备固件版本…",
                                 "checking 40 正在向更新服务查询…", c.verdict}));
    const auto requests = service.requests();
    // The exact count also shows that the check sends no telemetry, although reporting is enabled
    // in the config. The policy has to be asked first, since it can refuse the client.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path(), "/v1/app/policy");
    EXPECT_EQ(requests[1].path(), "/v1/firmware/check");
    // state_reads() dereferences the mouse, so it may only be called when one was added.
    if (c.mouse_present) {
      EXPECT_EQ(state_reads(), 1u);
      EXPECT_EQ(requests[1].query(), "product=mouse_fw&channel=stable&current=1.0.0&install_id=" +
                                         std::string(testing::kInstallId));
      EXPECT_EQ(checked->info.current_version, "1.0.0");
      EXPECT_EQ(checked->device_id, kMouseId);
    } else {
      // An unread version drops the "current" parameter altogether; it is not sent empty.
      EXPECT_EQ(requests[1].query(),
                "product=mouse_fw&channel=stable&install_id=" + std::string(testing::kInstallId));
      EXPECT_EQ(checked->info.current_version, std::nullopt);
      EXPECT_EQ(checked->device_id, std::nullopt);
    }
    teardown(*engine);
    mouse.reset();
  }
}

TEST_F(engine_firmware_check, RefusalsComeBeforeAnyStatusOrBluetoothWork) {
  struct Case {
    const char* name;
    std::string product;
    std::string policy;
    std::string error;
  };
  // Product names match exactly, including case. The first two cases have a policy that allows the
  // client, so only the name can refuse them; the third has a valid name and takes the 0.2.0 in
  // its error from the policy's min_supported.
  const Case cases[] = {
      {"another case", "Mouse_FW", R"({"update_required":false,"min_supported":"0"})",
       "未知固件类型: Mouse_FW"},
      {"empty", "", R"({"update_required":false,"min_supported":"0"})", "未知固件类型: "},
      {"client too old", "mouse_fw", R"({"update_required":true,"min_supported":"0.2.0"})",
       "请先将桌面客户端更新至 0.2.0 或更高版本，再更新鼠标固件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->route("GET", "/v1/app/policy", testkit::Reply::text(200, c.policy));
    start();
    // The mouse is present so that zero state reads mean it was not asked, not that it could not
    // be found.
    add_mouse();
    auto checked = check_for_device(*engine, ctx(), c.product);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.error);
    EXPECT_TRUE(timeline().empty());
    EXPECT_EQ(state_reads(), 0u);
    EXPECT_EQ(connection_statuses(drain_events()), Lines{});
    teardown(*engine);
    mouse.reset();
  }
}

TEST_F(engine_firmware_check, AServiceFailureAfterTheProbeEndsWithTheLastCheckingStatus) {
  // Only the check route fails. The fixture's policy route still allows the client, so the flow
  // gets past the policy and the probe before it meets the 503.
  server->route("GET", "/v1/firmware/check", testkit::Reply::text(503, "维护中"));
  start();
  add_mouse();
  auto checked = check_for_device(*engine, ctx(), kMouseFirmwareProduct);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "更新服务返回 HTTP 503: 维护中");
  // No closing status follows the failure: the caller learns of it from the returned error, which
  // joins the HTTP code and the response body.
  EXPECT_EQ(timeline(),
            (Lines{"checking 5 正在读取设备固件版本…", "checking 40 正在向更新服务查询…"}));
}

}  // namespace
}  // namespace kestrival::core::engine
