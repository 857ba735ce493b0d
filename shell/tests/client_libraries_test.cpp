// What the program loads: it starts without the desktop's toolkit (GTK, WebKitGTK, the tray's
// indicator), which only the desktop mode opens, through the module packed into the program, when
// it makes its windows; and without the libraries of operations the start does not perform (the
// network client's, the archive reader's, the X keyboard's), which those open when first asked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "client_program.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/core/config.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/tcp_client.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/wait_limit.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::shell {
namespace {

using namespace std::chrono_literals;

using testing_support::client_program;

// The toolkit's libraries, as their file names start.
constexpr const char* toolkit_libraries[] = {"libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so",
                                             "libayatana-appindicator3.so"};
// The libraries opened on first use, as their file names start.
constexpr const char* on_use_libraries[] = {"libcurl.so", "libarchive.so", "libX11.so",
                                            "libXtst.so"};

TEST(ClientLibraries, TheProgramStartsWithoutTheToolkitOrTheLibrariesOfLaterOperations) {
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
  for (const char* library : on_use_libraries)
    EXPECT_EQ(output->stdout_bytes.find(library), std::string::npos) << library;
}

// Nothing up to the first snapshot on the page opens them either: no display to type on, no
// transcription, no download, and (telemetry off) no install report.
TEST(ClientLibraries, TheLoopbackClientServesItsFirstSnapshotWithoutThem) {
  testkit::TempHome home;
  auto config = core::config::AppConfig::load_or_default();
  config.telemetry_enabled = false;
  ASSERT_TRUE(config.save());
  auto started = process::Command(client_program())
                     .arg("--loopback-host")
                     .env_remove("DISPLAY")
                     .stdout_mode(process::Stdio::Pipe)
                     .stderr_mode(process::Stdio::Null)
                     .spawn();
  ASSERT_TRUE(started.has_value()) << process::display(started.error());
  process::LineReader lines(started->take_stdout(), 4096);
  const auto line = lines.read_line(sync::Context(sync::system_clock()).child(testkit::kWaitLimit));
  ASSERT_TRUE(line && *line) << "no first line from the client";
  const std::string& main_line = **line;  // "main: http://127.0.0.1:<port>/index.html?token=…"
  const auto port_at = main_line.find("127.0.0.1:");
  const auto token_at = main_line.find("token=");
  ASSERT_TRUE(port_at != std::string::npos && token_at != std::string::npos) << main_line;
  const std::string port = std::to_string(std::stoi(main_line.substr(port_at + 10)));
  auto events = testkit::TcpClient::connect(static_cast<std::uint16_t>(std::stoi(port)));
  ASSERT_TRUE(events);
  events->send("GET /__kestrival/events?label=main HTTP/1.1\r\nHost: 127.0.0.1:" + port +
               "\r\nX-Kestrival-Token: " + main_line.substr(token_at + 6) + "\r\n\r\n");
  const auto received = events->read_until([](std::string_view got) {
    return got.find("event: kestrival:snapshot") != std::string_view::npos;
  });
  ASSERT_NE(received.find("event: kestrival:snapshot"), std::string::npos)
      << "no snapshot reached the page: " << received;
  const std::string mapped =
      testkit::read_file(std::filesystem::path("/proc") / std::to_string(started->id()) / "maps");
  for (const char* library : on_use_libraries)
    EXPECT_EQ(mapped.find(library), std::string::npos) << library;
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
