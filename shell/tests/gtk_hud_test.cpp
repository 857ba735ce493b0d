// The HUD in a real window under a private X server: placed on the cursor's monitor, shown
// without taking the focus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "kestrival/base/scratch_dir.hpp"
#include "kestrival/shell/gtk_host.hpp"
#include "kestrival/shell/window_sync.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::shell {
namespace {

class BlankPages final : public AssetSource {
 public:
  std::optional<ServedAsset> lookup(std::string_view) const override {
    // The document has no script of its own and answers any path, so both windows load alike.
    const std::string_view page = "<!doctype html><title>HUD</title>";
    return ServedAsset{{page.begin(), page.end()}, "text/html"};
  }
};

class NoCommands final : public CommandDispatcher {
 public:
  std::optional<Runs> find(std::string_view) const override { return std::nullopt; }
  Outcome run(const Call& call) override { return fail(command_not_found(call.command)); }
};

TEST(GtkHud, PlacedOnTheCursorsMonitorAndShownWithoutFocus) {
  std::string why;
  auto xvfb = testkit::Xvfb::start(why);
  if (!xvfb) GTEST_SKIP() << "no X server: " << why;
  ::setenv("DISPLAY", xvfb->display().c_str(), 1);
  auto scratch = fs::ScratchDir::create(std::filesystem::temp_directory_path());
  ASSERT_TRUE(scratch.has_value());
  BlankPages pages;
  NoCommands commands;
  auto started = GtkHost::start(pages, commands, {.data_dir = scratch->path()});
  ASSERT_TRUE(started.has_value()) << started.error();
  GtkHost& host = **started;

  std::optional<Monitor> monitor;
  std::optional<Point> cursor, placed;
  bool shown = false;
  HostResult<void> focused;
  // The window calls go on a second thread because run() holds this one. The results above are
  // written there and read only after join(), so they need no lock.
  std::thread driver([&] {
    Windows& windows = host.windows();
    if (auto monitors = windows.available_monitors(); monitors && !monitors->empty())
      monitor = monitors->front();
    if (auto at = windows.cursor_position()) cursor = *at;
    sync_hud_window(host, true);
    // An error counts as not shown.
    shown = windows.is_visible(hud_window).value_or(false);
    focused = windows.focus(hud_window);
    (void)testkit::eventually([&] {
      // The X server handles a move asynchronously, so the position is polled. The last one seen
      // is kept, which after a timeout lets the check below print where the window really was.
      auto at = windows.position(hud_window);
      if (at) placed = *at;
      return monitor && at && *at == hud_position(*monitor);
    });
    host.exit(0);
  });
  EXPECT_EQ(host.run(), 0);
  driver.join();

  // The checks wait until after join(): a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable would end the process.
  ASSERT_TRUE(monitor.has_value());
  ASSERT_TRUE(cursor.has_value());
  EXPECT_TRUE(monitor_at({*monitor}, *cursor).has_value()) << "the pointer is on the screen";
  // Xvfb's one screen is 320 × 240 with no panels: centred, 20 points above its bottom.
  EXPECT_EQ(monitor->work_area, (Rect{0, 0, 320, 240}));
  // Centred: (320 - 172) / 2 = 74. Above the bottom: 240 - 20 - 52 = 168. The expected point thus
  // belongs to a HUD of 172 × 52 and must change along with its size.
  EXPECT_EQ(placed, (Point{74, 168}));
  EXPECT_TRUE(shown);
  EXPECT_FALSE(focused.has_value()) << "the HUD takes no focus";
}

}  // namespace
}  // namespace kestrival::shell
