/*
 * Tests how the application icon follows the theme, using a FakeHost that records icons and runs
 * main-thread work on demand. sync_app_icon only schedules the change, so the tests call
 * run_pending before looking at the recorded icons. set_native_icon is also called directly,
 * because it returns its error where the scheduled path can only log one. The last test examines
 * the built-in image bytes.
 */
#include "kestrival/shell/appearance.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fake_host.hpp"
#include "kestrival/shell/icons.hpp"
#include "kestrival/testkit/log_capture.hpp"

namespace kestrival::shell {
namespace {

using core::config::ThemeMode;

// Copies the span so that it can be compared with the recorded icons, which are vectors.
std::vector<std::uint8_t> bytes(std::span<const std::uint8_t> s) {
  return {s.begin(), s.end()};
}

TEST(AppIcon, TheThemeChoosesTheIconAndSystemAsksMain) {
  struct Case {
    const char* name;
    ThemeMode theme;
    std::optional<Appearance> main_look;  // none: no main window
    bool look_fails;
    std::span<const std::uint8_t> (*expect)();
  };
  // The explicit themes are paired with the opposite window look to show that the window is
  // ignored. Under System, dark is the fallback when there is no main window or its theme cannot
  // be read.
  const Case cases[] = {
      {"dark", ThemeMode::Dark, Appearance::Light, false, icons::dark_png},
      {"light on a dark system", ThemeMode::Light, Appearance::Dark, false, icons::light_png},
      {"system, dark", ThemeMode::System, Appearance::Dark, false, icons::dark_png},
      {"system, light", ThemeMode::System, Appearance::Light, false, icons::light_png},
      {"system without main", ThemeMode::System, std::nullopt, false, icons::dark_png},
      {"system, the question fails", ThemeMode::System, Appearance::Light, true, icons::dark_png},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    if (c.main_look) host.add_window("main", {.theme = *c.main_look});
    if (c.look_fails) host.fail_on("theme");
    appearance::sync_app_icon(host, c.theme);
    EXPECT_TRUE(host.recorded_icon().icons().empty()) << "only scheduled";
    host.main_thread().run_pending();
    EXPECT_EQ(host.recorded_icon().icons(),
              (std::vector<std::vector<std::uint8_t>>{bytes(c.expect())}));
  }
}

TEST(AppIcon, ScheduledFromAnyThreadTheLastThemeWins) {
  FakeHost host;
  std::thread([&] {
    appearance::sync_app_icon(host, ThemeMode::Light);
    appearance::sync_app_icon(host, ThemeMode::Dark);
  }).join();
  // The join has already ordered both calls, so the queue holds light and then dark; both are
  // applied, and dark stays.
  host.main_thread().run_pending();
  EXPECT_EQ(host.recorded_icon().icons(),
            (std::vector<std::vector<std::uint8_t>>{bytes(icons::light_png()),
                                                    bytes(icons::dark_png())}));
}

TEST(AppIcon, RefusedOffTheMainThreadAndForBytesThatAreNoImage) {
  FakeHost host;
  Result<void, std::string> off_main;
  std::thread([&] { off_main = appearance::set_native_icon(host, icons::light_png()); }).join();
  EXPECT_EQ(off_main, fail(std::string("应用图标需要在主线程更新")));
  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_EQ(appearance::set_native_icon(host, junk), fail(std::string("无法解码应用图标")));
  EXPECT_TRUE(host.recorded_icon().icons().empty());
}

TEST(AppIcon, FailuresAreWarnings) {
  testkit::LogCapture log("kestrival_client_lib=warn");
  FakeHost host;
  // After quit the main thread takes no more work, so scheduling itself fails.
  host.main_thread().quit();
  appearance::sync_app_icon(host, ThemeMode::Dark);
  EXPECT_EQ(log.lines_with("无法调度应用图标更新: ").size(), 1U);
}

TEST(AppIcon, TheBuiltInImagesArePngsAndTheTrayGlyphIsBlack) {
  for (auto png : {icons::dark_png(), icons::light_png(), icons::window_png()}) {
    // The second byte of the PNG signature is the letter P; the length test keeps that index in
    // range.
    ASSERT_GT(png.size(), 8U);
    EXPECT_EQ(png[1], 'P');
  }
  const auto tray = icons::tray_rgba();
  // 36 by 36 pixels at four bytes each make 5184 bytes. Colour must be zero throughout, so the
  // shape lives in the alpha byte, and more than 100 visible pixels rule out a blank glyph.
  ASSERT_EQ(tray.size(), 36U * 36U * 4U);
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < tray.size(); i += 4) {
    EXPECT_EQ(tray[i] | tray[i + 1] | tray[i + 2], 0);
    drawn += tray[i + 3] != 0;
  }
  EXPECT_GT(drawn, 100U);
}

}  // namespace
}  // namespace kestrival::shell
