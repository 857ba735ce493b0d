// The system probes: when a snapshot refreshes them, a probe of outdated settings, a probe job
// that dies.
#include "kestrival/core/engine/control/probes.hpp"

#include <future>
#include <thread>

#include "engine_fixture.hpp"

namespace kestrival::core::engine {
namespace {

using testing::EngineFixture;

// A keyboard whose permission check can be held (to change the settings while a probe runs) or
// made to throw once (a probe job that dies).
class GatedKeyboard : public platform::Keyboard {
 public:
  explicit GatedKeyboard(const sync::Clock& clock) : inner_(clock) {}
  bool is_trusted() override {
    // The exchange reads and clears the flag in one step, so one armed throw hits exactly one
    // check and the next one reaches the inner keyboard.
    if (throw_once.exchange(false)) throw std::runtime_error("probe crashed");
    if (hold.exchange(false)) {
      // Signals before it blocks, so a test that waits on entered knows the probe is inside the
      // check. A promise takes one value, so hold can be armed once per fixture.
      entered.set_value();
      released.get_future().wait();
    }
    return inner_.is_trusted();
  }
  std::optional<bool> is_trusted_with_prompt() override { return inner_.is_trusted_with_prompt(); }
  platform::ListenAccess listen_access() override { return inner_.listen_access(); }
  std::optional<platform::KeyEvent> create_event(std::uint16_t key_code, bool down) override {
    return inner_.create_event(key_code, down);
  }
  Result<void, std::string> post(const platform::KeyEvent& event) override {
    return inner_.post(event);
  }
  void set_trusted(bool trusted) { inner_.set_trusted(trusted); }

  std::atomic<bool> hold{false};
  std::atomic<bool> throw_once{false};
  std::promise<void> entered;
  std::promise<void> released;

 private:
  platform::RecordingKeyboard inner_;
};

class ProbesTest : public EngineFixture {
 protected:
  void SetUp() override {
    auto setup = default_setup();
    setup.ports.keyboard = &gated;
    // A marker text: while it is still there, no probe has replaced the model status.
    setup.model_status.runtime_hint = "旧状态";
    build(std::move(setup));
  }
  EngineInner::Instant last_probe() {
    return with_state([](EngineInner& s) { return s.last_probe_at; });
  }
  GatedKeyboard gated{clock};
};

TEST_F(ProbesTest, SnapshotsRefreshOnlyWhenTheLastProbeIsOlderThanASecondAndAHalf) {
  (void)fresh_snapshot(*engine, engine->context());  // the start leaves it 60 s old
  const auto first = last_probe();
  EXPECT_EQ(first, clock.now());

  // 700 ms + 800 ms makes exactly 1500 ms since the first probe, and neither snapshot may move
  // last_probe_at.
  clock.advance(std::chrono::milliseconds(700));
  (void)fresh_snapshot(*engine, engine->context());
  clock.advance(std::chrono::milliseconds(800));  // exactly 1.5 s: still fresh
  (void)fresh_snapshot(*engine, engine->context());
  EXPECT_EQ(last_probe(), first);

  // At 1501 ms the limit is passed, so the snapshot must probe again and see the permission
  // withdrawn just below.
  clock.advance(std::chrono::milliseconds(1));
  gated.set_trusted(false);
  const auto snap = fresh_snapshot(*engine, engine->context());
  EXPECT_EQ(last_probe(), clock.now());
  EXPECT_FALSE(snap.permissions.accessibility_granted);
}

TEST_F(ProbesTest, AModelStatusOfSettingsChangedMeanwhileIsDropped) {
  gated.hold = true;
  gated.set_trusted(false);
  // The probe blocks in the held check, so it needs its own thread while this one changes the
  // settings.
  std::thread probe([&] { refresh_system_probes(*engine, engine->context()); });
  // Without this wait the change below could land before the probe starts, and nothing would be
  // outdated.
  gated.entered.get_future().wait();
  with_state([](EngineInner& s) { s.config.asr.model_dir = "/elsewhere"; });
  gated.released.set_value();
  probe.join();

  with_state([&](EngineInner& s) {
    // The marker survives because model_dir changed under the probe. Permissions do not depend on
    // that setting, so they and the probe time are stored all the same.
    EXPECT_EQ(s.model_status.runtime_hint, "旧状态");
    EXPECT_FALSE(s.permissions.accessibility_granted);
    EXPECT_EQ(s.last_probe_at, clock.now());
  });
  // With the settings left alone, the next probe is stored.
  refresh_system_probes(*engine, engine->context());
  with_state([](EngineInner& s) {
    EXPECT_NE(s.model_status.runtime_hint, "旧状态");
    EXPECT_EQ(s.model_status.model_dir, "/elsewhere");
  });
}

TEST_F(ProbesTest, AProbeJobThatDiesReportsTheFailureStatusAndFreshPermissions) {
  // The throw is used up by the job's own check, so a later permission read gets the inner
  // keyboard's false.
  gated.throw_once = true;
  gated.set_trusted(false);
  refresh_system_probes(*engine, engine->context());
  with_state([](EngineInner& s) {
    EXPECT_EQ(s.model_status, (asr::ModelStatus{false, "", false, "检测任务异常"}));
    EXPECT_FALSE(s.permissions.accessibility_granted);
  });
}

}  // namespace
}  // namespace kestrival::core::engine
