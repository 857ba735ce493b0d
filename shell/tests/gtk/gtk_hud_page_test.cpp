// The application's own HUD page (the embedded front-end) in the desktop host on a machine kept
// busy beside it: two recordings as the event forwarder sends them, each with a transcription
// that the done state follows at once. What the page drew is read from the host's record of its
// frame reports: every phase is drawn on the way to the end, the window is in its place only
// once a state of its show has been drawn (never on the recording before), and the done state
// is on screen for its 850 ms before the window goes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "gtk_display.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/base/scratch_dir.hpp"
#include "kestrival/shell/embedded_asset_source.hpp"
#include "kestrival/shell/gtk_host.hpp"
#include "kestrival/shell/window_sync.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::shell {
namespace {

using testing_support::GtkDisplay;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The HUD page's one call: the current view, a hidden HUD in the dark theme.
class HudViewAnswer final : public CommandDispatcher {
 public:
  std::optional<Runs> find(std::string_view command) const override {
    if (command == "get_hud_view") return Runs::OnItsOwnThread;
    return std::nullopt;
  }
  Outcome run(const Call&) override {
    asked = true;
    return *json::parse(
        R"([{"visible":false,"mode":"voice","phase":"idle","seconds":0,"level":0,"db":-96,)"
        R"("waveform":[],"text":"","note":null},"dark"])");
  }
  std::atomic<bool> asked{false};
};

// One busy process per core, beside the test, for as long as it lives.
class CpuHogs {
 public:
  CpuHogs() {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
      if (auto hog = process::Command("sh")
                         .args({"-c", "while :; do :; done"})
                         .stdin_mode(process::Stdio::Null)
                         .spawn())
        hogs_.push_back(std::move(*hog));
  }
  ~CpuHogs() {
    for (auto& hog : hogs_) {
      (void)hog.kill_group();
      (void)hog.wait(sync::Context(sync::system_clock()));
    }
  }

 private:
  std::vector<process::Child> hogs_;
};

// The host's record of each frame the page reported, with the time it was written.
class DrawnFrames {
 public:
  DrawnFrames() {
    log::set_filter(*log::Filter::parse("kestrival_client_lib::host=debug"));
    log::set_sink([this](std::string_view line) {
      const auto at = line.find("the hud page drew ");
      if (at == std::string_view::npos) return;
      std::string look(line.substr(at + 18));
      while (!look.empty() && (look.back() == '\n' || look.back() == '\r'))
        look.pop_back();
      std::lock_guard lock(mutex_);
      frames_.push_back({std::move(look), Clock::now()});
    });
  }
  ~DrawnFrames() {
    log::set_sink({});
    log::set_filter(log::Filter::default_filter());
  }
  struct Frame {
    std::string look;  // "phase mode"
    Clock::time_point at;
  };
  std::vector<Frame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Frame> frames_;
};

json::Value hud_state(bool visible, const char* phase, const char* mode, double seconds) {
  auto state = json::Value::object();
  state.add("visible", visible);
  state.add("mode", mode);
  state.add("phase", phase);
  state.add("seconds", seconds);
  state.add("level", 0.5);
  state.add("db", -20);
  auto waveform = json::Value::array();
  for (int i = 0; i < 48; ++i)
    waveform.push_back(0.2 + 0.6 * ((static_cast<int>(seconds * 25) + i) % 5) / 4.0);
  state.add("waveform", std::move(waveform));
  state.add("text", "");
  state.add("note", json::Value(nullptr));
  return state;
}

TEST(GtkHudPage, OnABusyMachineEveryPhaseIsDrawnAndTheWindowShowsOnlyWhatWasDrawn) {
  const GtkDisplay display;
  if (!display.xvfb) GTEST_SKIP() << "no X server: " << display.why;
  ASSERT_TRUE(display.scratch.has_value());
  EmbeddedAssetSource assets;
  HudViewAnswer commands;
  DrawnFrames drawn;
  auto started =
      // However slow the page, the window waits for its reports.
      GtkHost::start(assets, commands,
                     {.data_dir = display.scratch->path(),
                      .drawn_state_limit = std::chrono::minutes(2),
                      .theme = Appearance::Dark});
  ASSERT_TRUE(started.has_value()) << started.error();
  GtkHost& host = **started;
  const CpuHogs hogs;

  struct Show {
    std::size_t frames_before = 0;  // frames reported before the show
    bool in_place_undrawn = false;  // seen in its place before a frame of the show was reported
    std::optional<Clock::time_point> gone;
  };
  std::vector<Show> shows;
  bool ready = false;
  // Xvfb's 320 × 240 screen: centred, 20 points above its bottom.
  auto in_place = [&] {
    auto w = testkit::server_window(display.xvfb->display(), "Kestrival Voice HUD");
    return w && w->mapped && w->x == 74 && w->y == 168;
  };
  auto watch = [&](Show& show) {
    if (in_place() && drawn.frames().size() <= show.frames_before) show.in_place_undrawn = true;
  };
  auto send = [&](Show& show, const json::Value& state, bool visible) {
    sync_hud_window(host, visible);
    host.emitter().emit_all("kestrival:hud", state);
    watch(show);
  };
  std::thread driver([&] {
    ready = testkit::eventually([&] { return commands.asked.load(); }, 120s);
    for (const char* mode : {"voice", "macro"}) {
      if (!ready) break;
      Show& show = shows.emplace_back();
      show.frames_before = drawn.frames().size();
      double seconds = 0;
      // A recording of a second and a half, 25 states a second as the engine sends them.
      for (int i = 0; i < 38; ++i, seconds += 0.04) {
        send(show, hud_state(true, "recording", mode, seconds), true);
        std::this_thread::sleep_for(40ms);
      }
      send(show, hud_state(true, "transcribing", mode, seconds), true);
      send(show, hud_state(true, "done", mode, seconds), true);
      // However long a starved page takes to draw the recording's looks: the hide that follows
      // would give up a show still waiting for its page.
      const std::string done = std::string("done ") + mode;
      (void)testkit::eventually(
          [&] {
            watch(show);
            const auto frames = drawn.frames();
            return std::any_of(frames.begin() + static_cast<std::ptrdiff_t>(show.frames_before),
                               frames.end(), [&](const auto& frame) { return frame.look == done; });
          },
          120s);
      // The engine's hide timer of a dictation.
      const auto until = Clock::now() + 850ms;
      while (Clock::now() < until) {
        watch(show);
        std::this_thread::sleep_for(5ms);
      }
      send(show, hud_state(false, "idle", mode, seconds), false);
      if (testkit::eventually(
              [&] {
                auto w = testkit::server_window(display.xvfb->display(), "Kestrival Voice HUD");
                return w && !w->mapped;
              },
              120s))
        show.gone = Clock::now();
    }
    host.exit(0);
  });
  EXPECT_EQ(host.run(), 0);
  driver.join();

  ASSERT_TRUE(ready) << "the HUD page never asked for its view";
  ASSERT_EQ(shows.size(), 2u);
  const auto frames = drawn.frames();
  std::string all;
  for (const auto& frame : frames)
    all += frame.look + "; ";
  SCOPED_TRACE("frames reported: " + all);
  for (std::size_t i = 0; i < shows.size(); ++i) {
    const char* mode = i == 0 ? "voice" : "macro";
    const Show& show = shows[i];
    EXPECT_FALSE(show.in_place_undrawn) << "show " << i << " was in sight before it was drawn";
    ASSERT_TRUE(show.gone.has_value()) << "show " << i << " never went";
    // The frames of this show, from its first on.
    std::vector<std::string> looks;
    std::optional<Clock::time_point> done_at;
    for (std::size_t k = show.frames_before; k < frames.size(); ++k) {
      if (i + 1 < shows.size() && k >= shows[i + 1].frames_before) break;
      looks.push_back(frames[k].look);
      if (frames[k].look == std::string("done ") + mode && !done_at) done_at = frames[k].at;
    }
    // A page first shown draws the hidden HUD it was given at start before the show's state,
    // while the window is held.
    if (!looks.empty() && looks.front().starts_with("idle ")) looks.erase(looks.begin());
    const std::vector<std::string> expected = {std::string("recording ") + mode,
                                               std::string("transcribing ") + mode,
                                               std::string("done ") + mode};
    EXPECT_EQ(looks, expected) << "show " << i;
    ASSERT_TRUE(done_at.has_value());
    EXPECT_GE(*show.gone - *done_at, 840ms) << "show " << i << ": the done state went early";
  }
}

}  // namespace
}  // namespace kestrival::shell
