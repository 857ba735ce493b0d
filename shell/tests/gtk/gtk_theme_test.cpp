// The configured theme on a system of the other one: the main window, its web view and the
// application's own page (the embedded front-end, up to its start screen) show nothing of the
// system's palette from the window's first frame on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <thread>

#include "gtk_display.hpp"
#include "kestrival/base/scratch_dir.hpp"
#include "kestrival/shell/embedded_asset_source.hpp"
#include "kestrival/shell/gtk_host.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::shell {
namespace {

using testing_support::GtkDisplay;

// The page's boot call fails, so it stays on its start screen with the failure.
class UnansweredCalls final : public CommandDispatcher {
 public:
  std::optional<Runs> find(std::string_view) const override { return std::nullopt; }
  Outcome run(const Call& call) override { return fail(command_not_found(call.command)); }
};

// Dark as the dark canvas (#0e0e0f) is: no channel above a quarter.
bool dark(std::uint32_t pixel) {
  return ((pixel >> 16) & 0xff) < 0x40 && ((pixel >> 8) & 0xff) < 0x40 && (pixel & 0xff) < 0x40;
}

TEST(GtkTheme, ADarkThemeOnALightSystemIsDarkFromTheWindowsFirstFrame) {
  const GtkDisplay display("1280x800x24");
  if (!display.xvfb) GTEST_SKIP() << "no X server: " << display.why;
  ASSERT_TRUE(display.scratch.has_value());
  EmbeddedAssetSource assets;
  UnansweredCalls commands;
  // Xvfb's GTK runs its default, light theme.
  auto started = GtkHost::start(assets, commands,
                                {.data_dir = display.scratch->path(), .theme = Appearance::Dark});
  ASSERT_TRUE(started.has_value()) << started.error();
  GtkHost& host = **started;

  std::size_t frames = 0;
  std::set<std::uint32_t> light_seen;
  bool content = false;
  std::thread driver([&] {
    content = testkit::eventually(
        [&] {
          auto main = testkit::server_window(display.xvfb->display(), "Kestrival 智能语音鼠标");
          if (!main || !main->mapped) return false;
          const auto pixels = testkit::screen_pixels(display.xvfb->display(), main->x, main->y,
                                                     main->width, main->height);
          if (pixels.empty()) return false;
          ++frames;
          // The start screen draws its light text in the middle; its corners are the canvas.
          const auto at = [&](int x, int y) {
            return pixels[static_cast<std::size_t>(y * main->width + x)];
          };
          for (const std::uint32_t corner :
               {at(4, 4), at(main->width - 5, 4), at(4, main->height - 5),
                at(main->width - 5, main->height - 5)})
            if (!dark(corner)) light_seen.insert(corner);
          const std::set<std::uint32_t> colours(pixels.begin(), pixels.end());
          // Text drawn: antialiased glyphs give many shades, a fill only its own.
          return colours.size() > 8;
        },
        std::chrono::seconds(120));
    host.exit(0);
  });
  EXPECT_EQ(host.run(), 0);
  driver.join();

  ASSERT_TRUE(content) << "the start screen was never drawn";
  EXPECT_GT(frames, 0u);
  EXPECT_TRUE(light_seen.empty()) << "a light colour filled the window: " << std::hex
                                  << *light_seen.begin();
}

}  // namespace
}  // namespace kestrival::shell
