// The HUD in a real window under a private X server: placed on the cursor's monitor, shown
// without taking the focus, and shown only once its page has drawn a state sent for the show;
// and the HUD states a hidden main window is given only as it is shown. Under a compositor that
// manages windows (a headless sway of the test's own, the HUD on its Xwayland) the window that
// has the focus keeps it and gets the keys typed while the HUD shows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "gtk_display.hpp"
#include "gtk_page_fixture.hpp"
#include "kestrival/base/scratch_dir.hpp"
#include "kestrival/platform/keyboard/wayland_session.hpp"
#include "kestrival/platform/keyboard/wayland_wtype.hpp"
#include "kestrival/platform/keyboard/x11_xtest.hpp"
#include "kestrival/shell/gtk_host.hpp"
#include "kestrival/shell/shell_config.hpp"
#include "kestrival/shell/window_sync.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/sway_session.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::shell {
namespace {

using testing_support::GtkDisplay;

class BlankPages final : public AssetSource {
 public:
  std::optional<ServedAsset> lookup(std::string_view) const override {
    const std::string_view page = "<!doctype html><title>HUD</title>";
    return ServedAsset{{page.begin(), page.end()}, "text/html"};
  }
};

class NoCommands final : public CommandDispatcher {
 public:
  std::optional<Runs> find(std::string_view) const override { return std::nullopt; }
  Outcome run(const Call& call) override { return fail(command_not_found(call.command)); }
};

// A red page that reports a frame of the last "kestrival:hud" state it was given when told:
// "kestrival:draw" after two animation frames (as the HUD view does), "kestrival:report-painted"
// at once, even while hidden; "kestrival:report-look" reports the look it is given (a frame of
// an earlier state); and on "kestrival:report-hud" the `n` of each state it was given.
class ReportingPages final : public AssetSource {
 public:
  std::optional<ServedAsset> lookup(std::string_view path) const override {
    if (path == "/hud.js") return asset(script, "text/javascript");
    return asset(page, "text/html");
  }

 private:
  static ServedAsset asset(std::string_view text, std::string mime) {
    return {{text.begin(), text.end()}, std::move(mime)};
  }
  static constexpr std::string_view page =
      "<!doctype html><body style='background:red'><script src='/hud.js'></script></body>";
  static constexpr std::string_view script = R"js(
const k = window.__KESTRIVAL__;
const hud = [];
let last = null;
const painted = () => k.painted(last && {phase: last.phase, mode: last.mode})
    .then(() => k.invoke('report', {painted: true}));
Promise.all([
  k.listen('kestrival:draw', () =>
    requestAnimationFrame(() => requestAnimationFrame(painted))),
  k.listen('kestrival:report-painted', painted),
  k.listen('kestrival:report-look', (look) => k.painted(look)
      .then(() => k.invoke('report', {painted: true}))),
  k.listen('kestrival:hud', (state) => { hud.push(state.n); last = state; }),
  k.listen('kestrival:report-hud', () => k.invoke('report', {hud})),
]).then(() => k.invoke('report', {listening: true}));
)js";
};

class GtkHudFirstShow : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    xvfb = testkit::Xvfb::start(why);
    if (!xvfb) GTEST_SKIP() << "no X server: " << why;
    ::setenv("DISPLAY", xvfb->display().c_str(), 1);
    auto made = fs::ScratchDir::create(std::filesystem::temp_directory_path());
    ASSERT_TRUE(made.has_value());
    scratch.emplace(std::move(*made));
  }

  // Runs a host whose HUD page reports only when told (or, with `limit`, is given up on after
  // it); `drive` runs on a thread of its own once the HUD's page listens.
  void run(const std::function<void(GtkHost&)>& drive,
           std::chrono::milliseconds limit = std::chrono::hours(1)) {
    auto started =
        GtkHost::start(pages, commands, {.data_dir = scratch->path(), .drawn_state_limit = limit});
    ASSERT_TRUE(started.has_value()) << started.error();
    GtkHost& host = **started;
    commands.host = &host;
    std::thread driver([&] {
      if (testkit::eventually([&] { return reported("listening"); }))
        drive(host);
      else
        ADD_FAILURE() << "the HUD page never listened";
      host.exit(0);
    });
    EXPECT_EQ(host.run(), 0);
    driver.join();
  }

  // A recording's state, sent to the HUD's page as the forwarder sends it.
  static void send_recording(GtkHost& host) { send_state(host, "recording"); }
  static void send_state(GtkHost& host, const char* phase, double seconds = 0) {
    auto state = json::Value::object();
    state.add("phase", phase);
    state.add("mode", "voice");
    state.add("seconds", seconds);
    host.emitter().emit_to(hud_window, "kestrival:hud", state);
  }
  // The page's report of a frame of `phase`, and the host's answer to it.
  void report(GtkHost& host, const char* phase = nullptr) {
    commands.forget(std::string(hud_window));
    if (phase) {
      auto look = json::Value::object();
      look.add("phase", phase);
      look.add("mode", "voice");
      host.emitter().emit_to(hud_window, "kestrival:report-look", look);
    } else {
      host.emitter().emit_to(hud_window, "kestrival:report-painted", json::Value(nullptr));
    }
    ASSERT_TRUE(testkit::eventually([&] { return reported("painted"); }));
  }

  bool reported(const char* key) {
    auto report = commands.report(std::string(hud_window));
    return report && report->find(key) != nullptr;
  }

  std::optional<testkit::ServerWindow> hud() {
    return testkit::server_window(xvfb->display(), "Kestrival Voice HUD");
  }
  // Mapped and placed as the engine placed it on Xvfb's 320 × 240 screen.
  bool in_place() {
    auto w = hud();
    return w && w->mapped && w->x == 74 && w->y == 168;
  }

  std::unique_ptr<testkit::Xvfb> xvfb;
  std::optional<fs::ScratchDir> scratch;
  ReportingPages pages;
  testing_support::PageDispatcher commands;
};

// Without a compositor a held window shows only its top-left pixel, in the screen's corner.
bool out_of_sight(const testkit::ServerWindow& w) {
  return w.x == 319 && w.y == 239;
}

TEST_F(GtkHudFirstShow, WaitsOutOfSightForThePagesFirstFrameThenTakesItsPlace) {
  run([&](GtkHost& host) {
    for (int show = 0; show < 2; ++show) {
      sync_hud_window(host, true);
      send_recording(host);
      EXPECT_TRUE(host.windows().is_visible(hud_window).value_or(false));
      // Mapped, so that the page draws, but where nobody sees the undrawn view.
      ASSERT_TRUE(testkit::eventually([&] { return hud() && hud()->mapped; }));
      EXPECT_TRUE(out_of_sight(*hud())) << hud()->x << "," << hud()->y;
      EXPECT_FALSE(reported("painted"));

      host.emitter().emit_to(hud_window, "kestrival:draw", json::Value(nullptr));
      // The page's report placed it: the wait has no limit here.
      EXPECT_TRUE(testkit::eventually([&] { return in_place(); }));
      // The page's own call after it, which the host must not outlive.
      EXPECT_TRUE(testkit::eventually([&] { return reported("painted"); }));
      commands.forget(std::string(hud_window));

      // Every show waits so: the page's last frame is the one before the hide.
      sync_hud_window(host, false);
      EXPECT_TRUE(testkit::eventually([&] { return hud() && !hud()->mapped; }));
    }
  });
}

// Every hold's window shows once the page reports a frame of a state sent for it, whichever of
// the state and the show came first and whether or not a level update came between, at the
// first hold and at a later one, whose page still reports the last recording's look first.
TEST_F(GtkHudFirstShow, EveryHoldShowsOnThePagesReportOfItsOwnState) {
  const struct {
    bool state_first, report_after_level, later_hold;
  } cases[] = {
      {true, false, false}, {true, true, false}, {false, false, false}, {false, true, false},
      {true, false, true},  {true, true, true},  {false, false, true},  {false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state_first ? "state, then show" : "show, then state") +
                 (c.report_after_level ? "; report after a level update" : "; report at once") +
                 (c.later_hold ? "; a later hold" : "; the first hold"));
    run([&](GtkHost& host) {
      if (c.later_hold) {
        // The last recording ends on its "done" look, drawn before the hide.
        sync_hud_window(host, true);
        send_recording(host);
        report(host);
        ASSERT_TRUE(testkit::eventually([&] { return in_place(); }));
        send_state(host, "done", 3.9);
        report(host);
        sync_hud_window(host, false);
        ASSERT_TRUE(testkit::eventually([&] { return hud() && !hud()->mapped; }));
      }
      if (c.state_first) send_recording(host);
      sync_hud_window(host, true);
      if (!c.state_first) send_recording(host);
      ASSERT_TRUE(testkit::eventually([&] { return hud() && hud()->mapped; }));
      if (c.later_hold) {
        // A frame of the last recording is not this hold's.
        report(host, "done");
        EXPECT_TRUE(out_of_sight(*hud())) << hud()->x << "," << hud()->y;
      }
      if (c.report_after_level) send_state(host, "recording", 0.04);
      report(host);
      EXPECT_TRUE(testkit::eventually([&] { return in_place(); }));
    });
  }
}

TEST_F(GtkHudFirstShow, AShowTakenBackBeforeTheFirstFrameStaysHidden) {
  run([&](GtkHost& host) {
    sync_hud_window(host, true);
    send_recording(host);
    ASSERT_TRUE(testkit::eventually([&] { return hud() && hud()->mapped; }));
    sync_hud_window(host, false);
    EXPECT_FALSE(host.windows().is_visible(hud_window).value_or(true));
    host.emitter().emit_to(hud_window, "kestrival:report-painted", json::Value(nullptr));
    ASSERT_TRUE(testkit::eventually([&] { return reported("painted"); }));
    EXPECT_FALSE(host.windows().is_visible(hud_window).value_or(true));
    EXPECT_FALSE(hud()->mapped);

    sync_hud_window(host, true);
    send_recording(host);
    host.emitter().emit_to(hud_window, "kestrival:draw", json::Value(nullptr));
    EXPECT_TRUE(testkit::eventually([&] { return in_place(); }));
  });
}

TEST_F(GtkHudFirstShow, APageThatNeverReportsIsShownAfterTheLimit) {
  run(
      [&](GtkHost& host) {
        sync_hud_window(host, true);
        EXPECT_TRUE(testkit::eventually([&] { return in_place(); }));
        EXPECT_FALSE(reported("painted"));
      },
      std::chrono::milliseconds(1));
}

TEST_F(GtkHudFirstShow, AHiddenMainWindowGetsOnlyTheLatestHudStateAsItIsShown) {
  run([&](GtkHost& host) {
    ASSERT_TRUE(testkit::eventually([&] {
      auto report = commands.report(std::string(main_window));
      return report && report->find("listening") != nullptr;
    }));
    auto hud_states_seen = [&] {
      commands.forget(std::string(main_window));
      host.emitter().emit_to(main_window, "kestrival:report-hud", json::Value(nullptr));
      (void)testkit::eventually(
          [&] { return commands.report(std::string(main_window)).has_value(); });
      auto report = commands.report(std::string(main_window));
      return report ? json::to_string(*report) : std::string("no report");
    };
    auto send_hud = [&](int n) {
      auto state = json::Value::object();
      state.add("n", n);
      host.emitter().emit_to(main_window, "kestrival:hud", state);
    };

    ASSERT_TRUE(host.windows().hide(main_window).has_value());
    for (int n : {1, 2, 3})
      send_hud(n);
    // Other events still reach the hidden page, after the states that wait.
    EXPECT_EQ(hud_states_seen(), R"({"hud":[]})");

    ASSERT_TRUE(host.windows().show(main_window).has_value());
    EXPECT_EQ(hud_states_seen(), R"({"hud":[3]})");
    send_hud(4);
    EXPECT_EQ(hud_states_seen(), R"({"hud":[3,4]})");
  });
}

TEST(GtkHud, PlacedOnTheCursorsMonitorAndShownWithoutFocus) {
  const GtkDisplay display;
  if (!display.xvfb) GTEST_SKIP() << "no X server: " << display.why;
  ASSERT_TRUE(display.scratch.has_value());
  BlankPages pages;
  NoCommands commands;
  auto started = GtkHost::start(pages, commands, {.data_dir = display.scratch->path()});
  ASSERT_TRUE(started.has_value()) << started.error();
  GtkHost& host = **started;

  std::optional<Monitor> monitor;
  std::optional<Point> cursor, placed;
  bool shown = false;
  HostResult<void> focused;
  std::thread driver([&] {
    Windows& windows = host.windows();
    if (auto monitors = windows.available_monitors(); monitors && !monitors->empty())
      monitor = monitors->front();
    if (auto at = windows.cursor_position()) cursor = *at;
    sync_hud_window(host, true);
    shown = windows.is_visible(hud_window).value_or(false);
    focused = windows.focus(hud_window);
    (void)testkit::eventually([&] {
      auto at = windows.position(hud_window);
      if (at) placed = *at;
      return monitor && at && *at == hud_position(*monitor);
    });
    host.exit(0);
  });
  EXPECT_EQ(host.run(), 0);
  driver.join();

  ASSERT_TRUE(monitor.has_value());
  ASSERT_TRUE(cursor.has_value());
  EXPECT_TRUE(monitor_at({*monitor}, *cursor).has_value()) << "the pointer is on the screen";
  // Xvfb's one screen is 320 × 240 with no panels: centred, 20 points above its bottom.
  EXPECT_EQ(monitor->work_area, (Rect{0, 0, 320, 240}));
  EXPECT_EQ(placed, (Point{74, 168}));
  EXPECT_TRUE(shown);
  EXPECT_FALSE(focused.has_value()) << "the HUD takes no focus";
}

namespace stdfs = std::filesystem;

std::unique_ptr<platform::Keyboard> session_keyboard(const testkit::SwaySession& session) {
  auto x11 = platform::X11Keyboard::open(session.x_display());
  auto wayland =
      platform::WaylandKeyboard::open({session.wayland_display(), session.runtime_dir()});
  if (!x11 || !wayland) return nullptr;
  return platform::WaylandSessionKeyboard::create(std::move(*x11), std::move(*wayland),
                                                  session.x_display());
}

class GtkHudInSway : public ::testing::TestWithParam<const char*> {};

TEST_P(GtkHudInSway, TheFocusedWindowKeepsTheFocusAndTheKeysWhileTheHudShows) {
  std::string why;
  auto session = testkit::SwaySession::start(why);
  ASSERT_NE(session, nullptr) << why;
  const stdfs::path file = stdfs::path(session->runtime_dir()) / "typed";
  auto terminal = session->start_terminal(GetParam(), "target", file);
  ASSERT_TRUE(terminal.has_value()) << terminal.error();
  auto keyboard = session_keyboard(*session);
  ASSERT_NE(keyboard, nullptr);
  ::setenv("DISPLAY", session->x_display().c_str(), 1);
  auto scratch = fs::ScratchDir::create(std::filesystem::temp_directory_path());
  ASSERT_TRUE(scratch.has_value());
  BlankPages pages;
  NoCommands commands;
  auto started = GtkHost::start(pages, commands, {.data_dir = scratch->path()});
  ASSERT_TRUE(started.has_value()) << started.error();
  GtkHost& host = **started;

  std::optional<Monitor> monitor;
  std::optional<Point> placed;
  std::optional<testkit::ServerWindow> on_server;
  std::optional<std::string> focused_while_shown;
  bool focused_before = false;
  std::thread driver([&] {
    Windows& windows = host.windows();
    if (auto monitors = windows.available_monitors(); monitors && !monitors->empty())
      monitor = monitors->front();
    // The main window opens with the focus; the user closes it and goes back to the terminal.
    (void)windows.hide(main_window);
    (void)session->focus("target");
    focused_before = session->wait_for_focus("target");
    sync_hud_window(host, true);
    (void)testkit::eventually([&] {
      on_server = testkit::server_window(session->x_display(), "Kestrival Voice HUD");
      return monitor && on_server && on_server->mapped &&
             on_server->x == hud_position(*monitor).x && on_server->y == hud_position(*monitor).y;
    });
    const std::u16string text = u"HUD 在上 😀";
    (void)keyboard->post({platform::KeyEventType::KeyDown, 0, platform::key_flags::none, text});
    (void)keyboard->post({platform::KeyEventType::KeyUp, 0, platform::key_flags::none, text});
    focused_while_shown = session->focused_window();
    host.exit(0);
  });
  EXPECT_EQ(host.run(), 0);
  driver.join();

  ASSERT_TRUE(monitor.has_value());
  ASSERT_TRUE(focused_before);
  ASSERT_TRUE(on_server.has_value()) << "the HUD was never mapped";
  EXPECT_TRUE(on_server->mapped);
  EXPECT_EQ(on_server->x, hud_position(*monitor).x);
  EXPECT_EQ(on_server->y, hud_position(*monitor).y);
  EXPECT_EQ(focused_while_shown, "target");
  std::string typed;
  (void)testkit::eventually([&] {
    typed = testkit::read_file(file);
    return typed.size() >= std::string("HUD 在上 😀").size();
  });
  EXPECT_EQ(typed, "HUD 在上 😀");
}

INSTANTIATE_TEST_SUITE_P(Terminals, GtkHudInSway, ::testing::Values("xterm", "foot"));

}  // namespace
}  // namespace kestrival::shell
