// Which changed field restarts what, as one table of (old, new, session running) -> plan.
#include "kestrival/core/engine/control/config_change_plan.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kestrival::core::engine {
namespace {

using config::AppConfig;
using Edit = std::function<void(AppConfig&)>;

// One row of the table: two edits that build the old and new records, the session state, and the
// three expected parts of the plan.
struct Case {
  const char* name;
  Edit before;  // applied to the old record (and carried into the new one)
  Edit change;  // applied to the new record only
  bool session_running;
  bool reconnect;
  bool verify;
  HidMonitorChange hid;
};

void none(AppConfig&) {}

// The local provider is set so that rows can change model settings, and the address is in lower
// case so that one row can differ from it by letter case alone.
AppConfig base() {
  AppConfig config;
  config.recordings_dir = "/tmp/rec";
  config.asr.provider = asr::AsrProvider::LocalSenseVoice;
  config.asr.model_dir = "/models/a";
  config.ble_address = "5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  return config;
}

// Reconnecting needs both a changed address and a running session; a cleared address or another
// letter case counts as changed, two absent ones do not. Verification follows a changed provider,
// model folder, thread count or interpreter while WeChat dictation is off, and also the moment
// that dictation is switched off. The monitor reacts to debug mode turning on or off, not to its
// being on.
const Case kCases[] = {
    {"nothing changed", none, none, true, false, false, HidMonitorChange::None},
    {"theme only", none, [](AppConfig& c) { c.theme_mode = config::ThemeMode::Dark; }, true, false,
     false, HidMonitorChange::None},
    {"hud and injection", none,
     [](AppConfig& c) {
       c.show_hud_on_record = false;
       c.injection_mode = input::InjectionMode::ClipboardOnly;
     },
     true, false, false, HidMonitorChange::None},
    {"cloud settings and idle limit", none,
     [](AppConfig& c) {
       // These fields belong to the same asr record as the model folder, yet changing them under
       // the local provider asks for no verification. Comparing the whole record for equality
       // would therefore restart too much.
       c.asr.cloud_base_url = "http://127.0.0.1:1";
       c.asr.cloud_api_key = "k";
       c.asr.cloud_model = "m";
       c.asr.idle_unload_secs = 5;
     },
     true, false, false, HidMonitorChange::None},
    {"address with a session", none, [](AppConfig& c) { c.ble_address = "other"; }, true, true,
     false, HidMonitorChange::None},
    {"address without a session", none, [](AppConfig& c) { c.ble_address = "other"; }, false, false,
     false, HidMonitorChange::None},
    {"address cleared", none, [](AppConfig& c) { c.ble_address.reset(); }, true, true, false,
     HidMonitorChange::None},
    {"address in other letter case", none,
     [](AppConfig& c) { c.ble_address = "5F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"; }, true, true,
     false, HidMonitorChange::None},
    {"both addresses absent", [](AppConfig& c) { c.ble_address.reset(); }, none, true, false, false,
     HidMonitorChange::None},
    {"model folder", none, [](AppConfig& c) { c.asr.model_dir = "/models/b"; }, false, false, true,
     HidMonitorChange::None},
    {"threads", none, [](AppConfig& c) { c.asr.threads = 2; }, false, false, true,
     HidMonitorChange::None},
    {"interpreter set", none, [](AppConfig& c) { c.asr.worker_python = "/usr/bin/python3"; }, false,
     false, true, HidMonitorChange::None},
    {"provider to cloud", none,
     [](AppConfig& c) { c.asr.provider = asr::AsrProvider::OpenAiCompatible; }, false, false, true,
     HidMonitorChange::None},
    {"model folder while WeChat dictation is on", [](AppConfig& c) { c.wechat_dictation = true; },
     [](AppConfig& c) { c.asr.model_dir = "/models/b"; }, false, false, false,
     HidMonitorChange::None},
    {"WeChat dictation switched on", none, [](AppConfig& c) { c.wechat_dictation = true; }, false,
     false, false, HidMonitorChange::None},
    {"WeChat dictation switched off", [](AppConfig& c) { c.wechat_dictation = true; },
     [](AppConfig& c) { c.wechat_dictation = false; }, false, false, true, HidMonitorChange::None},
    {"debug on", none, [](AppConfig& c) { c.debug_mode = true; }, false, false, false,
     HidMonitorChange::Start},
    {"debug already on", [](AppConfig& c) { c.debug_mode = true; }, none, false, false, false,
     HidMonitorChange::None},
    {"debug off", [](AppConfig& c) { c.debug_mode = true; },
     [](AppConfig& c) { c.debug_mode = false; }, false, false, false, HidMonitorChange::Stop},
    {"address, threads and debug at once", none,
     [](AppConfig& c) {
       // The three effects are independent: one edit can ask for a reconnect, a verification and a
       // monitor start together.
       c.ble_address = "other";
       c.asr.threads = 8;
       c.debug_mode = true;
     },
     true, true, true, HidMonitorChange::Start},
};

TEST(engine_config_change_plan, EachChangedFieldRestartsWhatDependsOnIt) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AppConfig old_config = base();
    // This edit must come before the copy, so that its state is in both records and does not
    // itself count as a change.
    c.before(old_config);
    AppConfig new_config = old_config;
    c.change(new_config);
    const auto plan = plan_config_change(old_config, new_config, c.session_running);
    EXPECT_EQ(plan.reconnect, c.reconnect);
    EXPECT_EQ(plan.hid_monitor, c.hid);
    // A mismatch here ends the test and skips the remaining rows, whereas the EXPECT lines above
    // let the loop go on.
    ASSERT_EQ(plan.verify_asr.has_value(), c.verify);
    if (plan.verify_asr) {
      // The plan must carry the new settings; verifying the old ones would say nothing about the
      // change.
      EXPECT_EQ(*plan.verify_asr, new_config.asr);
    }
  }
}

}  // namespace
}  // namespace kestrival::core::engine
