// The event forwarder on the fake desktop: each engine event as its window event, theme events
// only on change, the HUD window following the HUD state, and a lagging receiver that goes on
// and then sends the current state.
#include "kestrival/shell/forwarder.hpp"

#include <gtest/gtest.h>

#include "desktop_fixture.hpp"
#include "fake_host.hpp"
#include "kestrival/base/sync/broadcast.hpp"
#include "kestrival/shell/icons.hpp"
#include "kestrival/testkit/json_build.hpp"
#include "kestrival/testkit/log_capture.hpp"

namespace kestrival::shell {
namespace {

using core::config::ThemeMode;
using core::engine::AppSnapshot;
using core::engine::ConnectionStatus;
using core::engine::CoreEvent;
using Event = FakeHost::Event;

CoreEvent snapshot_event(ThemeMode theme,
                         ConnectionStatus status = ConnectionStatus::Disconnected) {
  auto snapshot = std::make_shared<AppSnapshot>();
  snapshot->config.theme_mode = theme;
  snapshot->connection_status = status;
  return CoreEvent::Snapshot{std::move(snapshot)};
}

CoreEvent hud_event(bool visible) {
  core::engine::HudState hud;
  hud.visible = visible;
  hud.phase = visible ? core::engine::HudPhase::Recording : core::engine::HudPhase::Idle;
  return CoreEvent::Hud{hud};
}

using testing_support::TrayDouble;

class ForwarderTest : public testing::Test {
 protected:
  ForwarderTest() { testing_support::add_client_windows(host); }
  std::vector<Event> events_named(std::string_view name) {
    std::vector<Event> out;
    for (auto& e : host.events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  FakeHost host;
};

TEST_F(ForwarderTest, EachEngineEventBecomesItsWindowEventWithTargetAndPayload) {
  core::update::FirmwareUpdateStatus firmware;
  firmware.product = "kestrival-mouse";
  firmware.detail = "正在检查";
  struct Case {
    CoreEvent event;
    Event expected;
  };
  const std::vector<Case> cases = {
      {CoreEvent::MouseInput{input::MouseInputEvent::Scroll{-3}},
       {"main", "kestrival:mouse-input", testkit::json_value(R"({"kind":"scroll","delta":-3})")}},
      {CoreEvent::RecordingsChanged{}, {"main", "kestrival:recordings-changed", json::Value()}},
      {CoreEvent::OtaProgress{{"uploading", 39, "上传固件"}},
       {"main", "kestrival:ota-progress",
        testkit::json_value(R"({"stage":"uploading","percent":39,"detail":"上传固件"})")}},
      {CoreEvent::ModelProgress{90, "正在校验 SHA-256 摘要…"},
       {"main", "kestrival:model-progress",
        testkit::json_value(R"({"detail":"正在校验 SHA-256 摘要…","percent":90})")}},
      {CoreEvent::FirmwareUpdate{firmware},
       {"main", "kestrival:firmware-update", json::to_value(firmware)}},
      {hud_event(false), {"*", "kestrival:hud", json::to_value(core::engine::HudState{})}},
  };
  for (const auto& c : cases) {
    FakeHost fresh;
    fresh.add_window("hud", {});
    EventForwarder forwarder(fresh, std::nullopt, ThemeMode::System);
    forwarder.handle(c.event);
    const auto events = fresh.events();
    ASSERT_EQ(events.size(), 1u) << c.expected.name;
    EXPECT_EQ(events[0], c.expected) << c.expected.name;
    // Key order is part of the contract (the model progress's detail comes first).
    EXPECT_EQ(json::to_text(events[0].payload), json::to_text(c.expected.payload))
        << c.expected.name;
  }
}

// What a later window event makes stale where events wait for a slow page: a whole state, or one
// button's; never an event that says what happened.
TEST(WindowEventState, OnlyAWholeStateOrAButtonsStateIsCarried) {
  using input::MouseInputEvent;
  const auto forwarded = [](const CoreEvent& event) {
    FakeHost fresh;
    fresh.add_window("main", {});
    fresh.add_window("hud", {});
    EventForwarder(fresh, std::nullopt, ThemeMode::System).handle(event);
    return fresh.events().at(0);
  };
  const struct {
    Event event;
    std::optional<std::string> state;
  } cases[] = {
      {forwarded(snapshot_event(ThemeMode::System)), "kestrival:snapshot"},
      {forwarded(hud_event(true)), "kestrival:hud"},
      {{"hud", "kestrival:theme", json::Value("dark")}, "kestrival:theme"},
      {forwarded(CoreEvent::OtaProgress{{"uploading", 39, "上传固件"}}), "kestrival:ota-progress"},
      {forwarded(CoreEvent::ModelProgress{90, "x"}), "kestrival:model-progress"},
      {forwarded(CoreEvent::MouseInput{MouseInputEvent::Button{"left", true}}),
       "kestrival:mouse-input left"},
      {forwarded(CoreEvent::MouseInput{MouseInputEvent::Button{"left", false}}),
       "kestrival:mouse-input left"},
      {forwarded(CoreEvent::MouseInput{MouseInputEvent::Button{"sw3", false}}),
       "kestrival:mouse-input sw3"},
      {forwarded(CoreEvent::MouseInput{MouseInputEvent::Motion{3, -1}}), std::nullopt},
      {forwarded(CoreEvent::MouseInput{MouseInputEvent::Scroll{-1}}), std::nullopt},
      {forwarded(CoreEvent::MouseInput{MouseInputEvent::Reset{}}), std::nullopt},
      {forwarded(CoreEvent::RecordingsChanged{}), std::nullopt},
      {forwarded(CoreEvent::FirmwareUpdate{{}}), std::nullopt},
      {{"main", std::string(config_error_event), json::Value("x")}, std::nullopt},
      {{"*", std::string(app_update_event), testkit::json_value(R"({"phase":"installing"})")},
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(state_carried(c.event.name, c.event.payload), c.state)
        << json::to_text(c.event.payload);
}

TEST_F(ForwarderTest, ASnapshotGoesToMainAndAThemeEventToTheHudOnlyWhenTheThemeChanged) {
  EventForwarder forwarder(host, std::nullopt, ThemeMode::System);
  for (auto theme :
       {ThemeMode::System, ThemeMode::System, ThemeMode::Dark, ThemeMode::Dark, ThemeMode::Light})
    forwarder.handle(snapshot_event(theme));
  host.main_thread().run_pending();

  const auto snapshots = events_named("kestrival:snapshot");
  ASSERT_EQ(snapshots.size(), 5u);
  EXPECT_EQ(snapshots[0].label, "main");
  EXPECT_EQ(snapshots[0].payload,
            json::to_value(
                *std::get<CoreEvent::Snapshot>(snapshot_event(ThemeMode::System).value).snapshot));
  EXPECT_EQ(events_named("kestrival:theme"),
            (std::vector<Event>{{"hud", "kestrival:theme", json::Value("dark")},
                                {"hud", "kestrival:theme", json::Value("light")}}));
  // The icon follows each change: dark, then light.
  const auto icons = host.recorded_icon().icons();
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_TRUE(std::ranges::equal(icons[0], icons::dark_png()));
  EXPECT_TRUE(std::ranges::equal(icons[1], icons::light_png()));
}

TEST_F(ForwarderTest, ASnapshotBringsTheTrayUpToDateFirst) {
  TrayDouble engine;
  auto menu =
      TrayMenu::install(host, engine, {.connection_status = ConnectionStatus::Disconnected});
  ASSERT_TRUE(menu);
  EventForwarder forwarder(host, *menu, ThemeMode::System);
  forwarder.handle(snapshot_event(ThemeMode::System, ConnectionStatus::Connected));
  EXPECT_EQ(host.tray_text("status"), "鼠标 · 已连接");
}

TEST_F(ForwarderTest, TheHudWindowIsShownInPlaceOnceAndHiddenOnlyWhenVisible) {
  EventForwarder forwarder(host, std::nullopt, ThemeMode::System);
  forwarder.handle(hud_event(true));
  EXPECT_TRUE(host.window("hud").visible);
  // Centred 20 points above the bottom of the work area: x = (1440 - 172) / 2.
  EXPECT_EQ(host.window("hud").position, (Point{634, 25 + 875 - 52 - 20}));

  host.clear_calls();
  forwarder.handle(hud_event(true));  // already shown: neither moved nor shown again
  for (const auto& call : host.calls()) {
    EXPECT_EQ(call.find("set_position"), std::string::npos) << call;
    EXPECT_NE(call, "show hud");
  }
  forwarder.handle(hud_event(false));
  EXPECT_FALSE(host.window("hud").visible);
  host.clear_calls();
  forwarder.handle(hud_event(false));
  for (const auto& call : host.calls())
    EXPECT_NE(call, "hide hud");
  // Every HUD event still reached every window.
  EXPECT_EQ(events_named("kestrival:hud").size(), 4u);
}

// The fake desktop, with the number of window calls made before each event sent.
class OrderedHost final : public Host, Emitter {
 public:
  explicit OrderedHost(FakeHost& fake) : fake(fake) {}
  Windows& windows() override { return fake.windows(); }
  Tray& tray() override { return fake.tray(); }
  Dialogs& dialogs() override { return fake.dialogs(); }
  Opener& opener() override { return fake.opener(); }
  Emitter& emitter() override { return *this; }
  platform::AppIcon& app_icon() override { return fake.app_icon(); }
  sync::MainThread& main_thread() override { return fake.main_thread(); }
  void exit(int code) override { fake.exit(code); }
  std::optional<std::chrono::steady_clock::time_point> exit_requested_at() const override {
    return fake.exit_requested_at();
  }
  void emit_to(std::string_view label, std::string_view event,
               const json::Value& payload) override {
    calls_before.push_back(fake.calls().size());
    fake.emitter().emit_to(label, event, payload);
  }
  void emit_all(std::string_view event, const json::Value& payload) override {
    emit_to("*", event, payload);
  }
  FakeHost& fake;
  std::vector<std::size_t> calls_before;
};

TEST(ForwarderOrder, TheHudGetsItsStateBeforeItIsShownAndAfterItIsHidden) {
  FakeHost fake;
  testing_support::add_client_windows(fake);
  OrderedHost host(fake);
  EventForwarder forwarder(host, std::nullopt, ThemeMode::System);
  const auto index_of = [&](std::string_view call) {
    const auto calls = fake.calls();
    return static_cast<std::size_t>(std::ranges::find(calls, call) - calls.begin());
  };

  forwarder.handle(hud_event(true));
  ASSERT_EQ(host.calls_before.size(), 1u);
  EXPECT_LT(host.calls_before[0], index_of("show hud"));
  EXPECT_TRUE(fake.window("hud").visible);

  forwarder.handle(hud_event(false));
  ASSERT_EQ(host.calls_before.size(), 2u);
  EXPECT_GT(host.calls_before[1], index_of("hide hud"));
  EXPECT_FALSE(fake.window("hud").visible);
}

TEST_F(ForwarderTest, ALaggingReceiverWarnsAndGoesOnUntilTheBroadcastCloses) {
  testkit::LogCapture log("kestrival_client_lib=warn");
  auto channel = sync::broadcast::channel<CoreEvent>(4);
  auto rx = std::move(channel.second);
  {
    // The last sender goes at the end of this scope: the run then ends.
    auto tx = std::move(channel.first);
    for (int i = 0; i < 10; ++i)
      (void)tx.send(CoreEvent::RecordingsChanged{});
    (void)tx.send(CoreEvent::ModelProgress{7, "x"});
  }

  EventForwarder forwarder(host, std::nullopt, ThemeMode::System);
  // Closed before the receiver caught up: the client is ending, there is no state to resend.
  forwarder.run(sync::Context(sync::system_clock()), rx, [] {
    ADD_FAILURE() << "the state was read for a broadcast that closed";
    return EngineNow{};
  });
  EXPECT_EQ(log.lines_with("event forwarder lagged by 7 events; continuing").size(), 1u);
  // The four newest events were still forwarded, the last one included.
  EXPECT_EQ(events_named("kestrival:recordings-changed").size(), 3u);
  EXPECT_EQ(events_named("kestrival:model-progress").size(), 1u);
}

// An upload's progress floods the broadcast right after the snapshot that says "ota" and the HUD
// put away: a window that never heard of either would show the mouse connected and the HUD up.
TEST_F(ForwarderTest, StateEventsALagSkippedAreSentAsTheCurrentStateAfterTheHeldEvents) {
  testkit::LogCapture log("kestrival_client_lib=warn");
  EventForwarder forwarder(host, std::nullopt, ThemeMode::System);
  forwarder.handle(snapshot_event(ThemeMode::System, ConnectionStatus::Connected));
  forwarder.handle(hud_event(true));
  ASSERT_TRUE(host.window("hud").visible);

  auto [tx, rx] = sync::broadcast::channel<CoreEvent>(4);
  (void)tx.send(snapshot_event(ThemeMode::System, ConnectionStatus::Ota));
  (void)tx.send(hud_event(false));
  for (std::uint8_t percent = 10; percent < 20; ++percent)
    (void)tx.send(CoreEvent::OtaProgress{{"uploading", percent, "上传固件"}});
  std::optional sender(std::move(tx));
  int reads = 0;
  const auto before = host.events().size();
  forwarder.run(sync::Context(sync::system_clock()), rx, [&] {
    ++reads;
    // Read once the held events are out: none of them comes after it.
    EXPECT_EQ(host.events().size(), before + 4);
    sender.reset();  // nothing follows, so the run ends
    EngineNow now;
    now.snapshot.connection_status = ConnectionStatus::Ota;
    return now;
  });

  EXPECT_EQ(reads, 1);
  EXPECT_EQ(log.lines_with("event forwarder lagged by 8 events; continuing").size(), 1u);
  const auto events = host.events();
  ASSERT_EQ(events.size(), before + 6);
  EXPECT_EQ(events[before + 3].payload,
            testkit::json_value(R"({"stage":"uploading","percent":19,"detail":"上传固件"})"));
  const auto& resent = events[before + 4];
  EXPECT_EQ(resent.name, "kestrival:snapshot");
  const auto* status = resent.payload.find("connection_status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(*status, json::Value("ota"));
  EXPECT_EQ(events[before + 5].name, "kestrival:hud");
  EXPECT_FALSE(host.window("hud").visible);
}

// A flood of the mouse's motion pushes a button's release out of the broadcast: once caught up,
// the main window is told the buttons that changed meanwhile, and only those.
TEST_F(ForwarderTest, AfterALagTheButtonsShownAreBroughtToThoseHeldNow) {
  using input::MouseInputEvent;
  EventForwarder forwarder(host, std::nullopt, ThemeMode::System);
  forwarder.handle(CoreEvent::MouseInput{MouseInputEvent::Button{"left", true}});
  forwarder.handle(CoreEvent::MouseInput{MouseInputEvent::Button{"sw3", true}});

  auto [tx, rx] = sync::broadcast::channel<CoreEvent>(4);
  (void)tx.send(CoreEvent::MouseInput{MouseInputEvent::Button{"left", false}});
  (void)tx.send(CoreEvent::MouseInput{MouseInputEvent::Button{"right", true}});
  for (int i = 0; i < 10; ++i)
    (void)tx.send(CoreEvent::MouseInput{MouseInputEvent::Motion{1, 1}});
  std::optional sender(std::move(tx));
  const auto before = host.events().size();
  forwarder.run(sync::Context(sync::system_clock()), rx, [&] {
    sender.reset();  // nothing follows, so the run ends
    return EngineNow{.snapshot = {}, .mouse_buttons_held = {"right", "sw3"}};
  });

  const auto events = host.events();
  ASSERT_EQ(events.size(), before + 4 + 2 + 2);
  EXPECT_EQ(events[before + 4].name, "kestrival:snapshot");
  EXPECT_EQ(events[before + 5].name, "kestrival:hud");
  EXPECT_EQ(events[before + 6],
            (Event{"main", "kestrival:mouse-input",
                   testkit::json_value(R"({"kind":"button","channel":"left","pressed":false})")}));
  EXPECT_EQ(events[before + 7],
            (Event{"main", "kestrival:mouse-input",
                   testkit::json_value(R"({"kind":"button","channel":"right","pressed":true})")}));
}

}  // namespace
}  // namespace kestrival::shell
