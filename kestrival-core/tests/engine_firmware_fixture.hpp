// The firmware flows end to end: an engine on the steady clock with short transport limits, the
// simulated mouse on the simulated radio, a loopback update service, and a temporary home for
// the updates folder. A flow's events and its OTA report are read back as one timeline.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.hpp"
#include "kestrival/base/crypto.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/core/engine/flows/firmware.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/sim/mouse.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/http_server.hpp"
#include "kestrival/testkit/link_timings.hpp"
#include "kestrival/testkit/mcuboot_image.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::core::engine::testing {

namespace cb = platform::corebluetooth;

inline constexpr std::string_view kInstallId = "0123456789abcdef0123456789abcdef";
inline const std::string kMouseId = "5a1e0b5e-7a6f-4c0d-9e55-766f6c736500";

class FirmwareFlowFixture : public EngineFixture {
 public:
  void SetUp() override {
    env.set("no_proxy", "*").set("NO_PROXY", "*");
    image = testkit::build_mcuboot_image({.body = testkit::pattern_bytes(900, 5),
                                          .version_major = 1,
                                          .version_minor = 1,
                                          .version_revision = 0});
    reset_service();
  }

  // A fresh update service that allows this client and takes reports.
  void reset_service() {
    server = std::make_unique<testkit::HttpServer>();
    server->route(
        "GET", "/v1/app/policy",
        testkit::Reply::text(200, R"({"update_required":false,"min_supported":"0.1.0"})"));
    server->route("POST", "/v1/telemetry/ota", testkit::Reply::text(204, ""));
  }

  void TearDown() override {
    EngineFixture::TearDown();
    mouse.reset();
  }

  EngineSetup flow_setup() {
    auto setup = default_setup();
    setup.clock = &sync::system_clock();
    setup.timings.transport =
        testkit::with_product_answer_limits(testkit::shortened_link_timings(0.05));
    // The search too: the probe (firmware_probe) bounds it, and only a case without a mouse
    // waits it out (it shortens it).
    setup.timings.transport.firmware_find = transport::Timings{}.firmware_find;
    setup.timings.transport.worker_tick = std::chrono::milliseconds(10);
    setup.timings.transport.retry_pause = std::chrono::milliseconds(50);
    setup.timings.firmware_probe = std::chrono::seconds(10);
    setup.config.cloud_base_url = server->url("");
    setup.config.update_channel = "stable";
    setup.config.install_id = std::string(kInstallId);
    setup.config.telemetry_enabled = true;
    return setup;
  }
  KestrivalEngine& start(EngineSetup setup) {
    build(std::move(setup));
    EXPECT_TRUE(spawn_transport_consumer(*engine, std::move(receivers->transport)));
    return *engine;
  }
  KestrivalEngine& start() { return start(flow_setup()); }

  static sim::MouseConfig mouse_config() {
    sim::MouseConfig config;
    config.timings.advertising_interval = std::chrono::milliseconds(20);
    config.timings.boot_time = std::chrono::milliseconds(200);
    config.timings.swap_time = std::chrono::milliseconds(100);
    config.timings.reset_delay = std::chrono::milliseconds(20);
    config.timings.confirm_delay = std::chrono::milliseconds(300);
    config.timings.fail_delay = std::chrono::milliseconds(300);
    return config;
  }
  sim::SimMouse& add_mouse(sim::MouseConfig config = mouse_config()) {
    mouse = sim::SimMouse::create(*radio, std::move(config));
    return *mouse;
  }

  // The number of image state reads the mouse answered.
  std::size_t state_reads() const {
    std::size_t n = 0;
    for (const auto& r : mouse->smp_requests())
      n += r == sim::SimMouse::SmpRequest{1, 0, 0};
    return n;
  }

  std::string sha256_of(const std::vector<std::uint8_t>& bytes) const {
    return crypto::hex_encode(crypto::sha256(bytes));
  }

  // The service's answer offering `version` with the image at "/fw/mouse-1.1.0.bin".
  std::string offer(std::string_view version, std::optional<std::string> sha256 = std::nullopt,
                    std::optional<std::uint64_t> size = std::nullopt) const {
    return fmt::format(
        R"({{"update_available":true,"version":"{}","notes":"","message":"","artifact":{{"filename":"mouse-1.1.0.bin","size":{},"sha256":"{}","url":"{}"}}}})",
        version, size.value_or(image.bytes.size()), sha256.value_or(sha256_of(image.bytes)),
        server->url("/fw/mouse-1.1.0.bin"));
  }
  void serve_image() {
    std::string body(image.bytes.begin(), image.bytes.end());
    server->route("GET", "/fw/mouse-1.1.0.bin", testkit::Reply::text(200, std::move(body)));
  }

  std::vector<testkit::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<testkit::RecordedRequest> out;
    for (auto& r : server->requests())
      if (r.path() == path) out.push_back(std::move(r));
    return out;
  }

  // The firmware statuses and upload progress broadcast so far, one line each: a status as
  // "{phase} {percent} {detail}" with " +info" when it carries the info; the transport's own
  // upload stages as "ota {stage}" once per run of equal stages; a final progress the engine
  // adds after a failed upload as "ota {stage} {percent} {detail}".
  std::vector<std::string> timeline() {
    std::vector<std::string> out;
    std::string last_stage;
    for (auto& e : drain_events()) {
      if (const auto* s = std::get_if<CoreEvent::FirmwareUpdate>(&e.value)) {
        const auto& st = s->status;
        out.push_back(fmt::format("{} {} {}{}", update::phase_word(st.phase), st.percent, st.detail,
                                  st.info ? " +info" : ""));
        last_stage.clear();
      } else if (const auto* o = std::get_if<CoreEvent::OtaProgress>(&e.value)) {
        const auto& p = o->progress;
        if (p.stage == "failed" || p.stage == "rolled_back" || p.stage == "pending_confirmation") {
          out.push_back(fmt::format("ota {} {} {}", p.stage, p.percent, p.detail));
        } else if (p.stage != last_stage) {
          out.push_back(fmt::format("ota {}", p.stage));
        }
        last_stage = p.stage;
      }
    }
    return out;
  }

  // Connection statuses of the snapshots broadcast so far, repeats folded.
  std::vector<std::string> connection_statuses(const std::vector<CoreEvent>& events) const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (const auto* s = std::get_if<CoreEvent::Snapshot>(&e.value)) {
        const std::string status(json_name(s->snapshot->connection_status));
        if (out.empty() || out.back() != status) out.push_back(status);
      }
    }
    return out;
  }

  std::size_t log_count(LogLevel level, std::string_view message) const {
    std::size_t n = 0;
    for (const auto& entry : engine->snapshot().logs)
      n += entry.level == level && entry.message == message;
    return n;
  }

  sync::Context ctx() const {
    return sync::Context(sync::system_clock()).child(std::chrono::seconds(60));
  }

  testkit::TempHome home;
  testkit::ScopedEnv env;
  std::unique_ptr<testkit::HttpServer> server;
  testkit::McubootImage image;
  std::shared_ptr<cb::SimRadio> radio = *cb::SimRadio::create(sync::system_clock());
  cb::ScopedBluetoothSystem installed{radio};
  std::shared_ptr<sim::SimMouse> mouse;
};

}  // namespace kestrival::core::engine::testing
