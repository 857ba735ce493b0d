// What the program loads: it starts without the desktop's toolkit (GTK, WebKitGTK, the tray's
// indicator), which only the desktop mode opens, through the module packed into the program, when
// it makes its windows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "client_program.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::shell {
namespace {

using namespace std::chrono_literals;

using testing_support::client_program;

// The toolkit's libraries, as their file names start.
constexpr const char* toolkit_libraries[] = {"libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so",
                                             "libayatana-appindicator3.so"};

TEST(ClientLibraries, TheProgramStartsWithoutTheDesktopToolkit) {
  // The dynamic loader lists what the program needs before its main runs, for every mode alike.
  auto started = process::Command(client_program())
                     .arg("--sim-control")
                     .arg("keys")
                     .env("LD_TRACE_LOADED_OBJECTS", "1")
                     .stdout_mode(process::Stdio::Pipe)
                     .stderr_mode(process::Stdio::Null)
                     .spawn();
  ASSERT_TRUE(started.has_value()) << process::display(started.error());
  auto output = started->wait_with_output(sync::Context(sync::system_clock()), 1 << 20);
  ASSERT_TRUE(output.has_value()) << process::display(output.error());
  ASSERT_TRUE(output->status.success()) << process::display(output->status);
  ASSERT_NE(output->stdout_bytes.find("libc.so"), std::string::npos) << output->stdout_bytes;
  for (const char* library : toolkit_libraries)
    EXPECT_EQ(output->stdout_bytes.find(library), std::string::npos) << library;
}

TEST(ClientLibraries, TheDesktopModeOpensTheToolkitAndSetsUpItsWindows) {
  std::string why;
  auto xvfb = testkit::Xvfb::start(why);
  if (!xvfb) GTEST_SKIP() << "no X server: " << why;
  testkit::TempHome home;
  auto started = process::Command(client_program())
                     .env("DISPLAY", xvfb->display())
                     .stdout_mode(process::Stdio::Null)
                     .stderr_mode(process::Stdio::Null)
                     .spawn();
  ASSERT_TRUE(started.has_value()) << process::display(started.error());
  const auto maps = std::filesystem::path("/proc") / std::to_string(started->id()) / "maps";
  // The tray's image is written by the set-up step, once the host's windows exist.
  const auto tray_image = home.home() / ".local/share/kestrival/tray/kestrival-tray.png";
  EXPECT_TRUE(testkit::eventually(
      [&] {
        auto running = started->try_wait();
        return running && !*running && std::filesystem::exists(tray_image);
      },
      60s))
      << "the desktop host was not set up";
  const std::string mapped = testkit::read_file(maps);
  for (const char* library : toolkit_libraries)
    EXPECT_NE(mapped.find(library), std::string::npos) << library;
  auto running = started->try_wait();
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value()) << process::display(**running);
}

}  // namespace
}  // namespace kestrival::shell
