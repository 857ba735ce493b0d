// The desktop host when a page's web process ends (a WebKit fault, the out-of-memory killer):
// each window's page is loaded again in a new one and comes back as at start; ends that come
// too often within a while are bounded and said.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include "gtk_page_fixture.hpp"
#include "kestrival/base/scratch_dir.hpp"
#include "kestrival/shell/gtk_host.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/log_capture.hpp"
#include "kestrival/testkit/xvfb.hpp"
#include "web_helpers.hpp"

namespace kestrival::shell {
namespace {

using testing_support::GtkPageAssets;
using testing_support::PageDispatcher;

constexpr std::array labels{"main", "hud"};

// The process's own memory (its resident anonymous pages) in MB, where a web process keeps its
// script heap and compiled code.
double own_memory_mb(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("RssAnon:")) return std::stod(line.substr(8)) / 1024;
  return 0;
}

std::map<pid_t, double> own_memory(const std::vector<pid_t>& pids) {
  std::map<pid_t, double> out;
  for (const pid_t pid : pids)
    out[pid] = own_memory_mb(pid);
  return out;
}

class GtkWebProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    xvfb = testkit::Xvfb::start(why);
    if (!xvfb) GTEST_SKIP() << "no X server: " << why;
    ::setenv("DISPLAY", xvfb->display().c_str(), 1);
    ASSERT_TRUE(scratch.has_value());
  }

  bool both_reported() { return dispatcher.report("main") && dispatcher.report("hud"); }

  // Kills every page's web process at once, as a crash of each would; the pages' reports of
  // before are forgotten, so that a report after is a page loaded again.
  std::vector<pid_t> kill_web_processes() {
    for (const char* label : labels)
      dispatcher.forget(label);
    const auto pids = gtk::running_web_processes();
    for (const pid_t pid : pids)
      ::kill(pid, SIGKILL);
    return pids;
  }

  // Runs a host on this thread; `while_running` runs on another once both pages reported.
  void run_host(GtkHostOptions options, const std::function<void(GtkHost&)>& while_running) {
    options.data_dir = scratch->path();
    auto host = GtkHost::start(assets, dispatcher, std::move(options));
    ASSERT_TRUE(host.has_value()) << host.error();
    dispatcher.host = host->get();
    std::thread watcher([&] {
      EXPECT_TRUE(testkit::eventually([&] { return both_reported(); }, std::chrono::seconds(60)));
      while_running(**host);
      (*host)->exit(0);
    });
    EXPECT_EQ((*host)->run(), 0);
    watcher.join();
  }

  std::unique_ptr<testkit::Xvfb> xvfb;
  Result<fs::ScratchDir, std::error_code> scratch =
      fs::ScratchDir::create(std::filesystem::temp_directory_path());
  GtkPageAssets assets;
  PageDispatcher dispatcher;
};

TEST_F(GtkWebProcessTest, APageWhoseWebProcessEndsComesBackInANewOne) {
  testkit::LogCapture log("kestrival_client_lib=info");
  run_host({}, [&](GtkHost&) {
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(fmt::format("round {}", round));
      const auto killed = kill_web_processes();
      ASSERT_EQ(killed.size(), labels.size()) << "one web process a page";
      // Each page reports again (its bridge answers, the host's events reach it), from a web
      // process that is not one of those killed.
      ASSERT_TRUE(testkit::eventually([&] { return both_reported(); }, std::chrono::seconds(60)));
      for (const pid_t pid : gtk::running_web_processes())
        EXPECT_EQ(std::ranges::count(killed, pid), 0);
    }
  });
  for (const char* label : labels) {
    SCOPED_TRACE(label);
    EXPECT_EQ(log.lines_with(fmt::format("the web process of window {} crashed", label)).size(),
              2u);
  }
}

TEST_F(GtkWebProcessTest, EndsTooOftenWithinAWhileLeaveThePageAsItIsAndSaySo) {
  testkit::LogCapture log("kestrival_client_lib=info");
  GtkHostOptions options;
  options.page_reloads = {.most = 1, .within = std::chrono::minutes(10)};
  run_host(options, [&](GtkHost&) {
    kill_web_processes();
    ASSERT_TRUE(testkit::eventually([&] { return both_reported(); }, std::chrono::seconds(60)));
    kill_web_processes();
    ASSERT_TRUE(testkit::eventually(
        [&] { return log.lines_with("not loaded again").size() == labels.size(); },
        std::chrono::seconds(60)));
    EXPECT_TRUE(gtk::running_web_processes().empty()) << "no page was loaded again";
  });
  for (const char* label : labels) {
    SCOPED_TRACE(label);
    EXPECT_EQ(log.lines_with(fmt::format("window {}", label)).size(), 2u);
  }
  EXPECT_FALSE(dispatcher.report("main"));
  EXPECT_FALSE(dispatcher.report("hud"));
}

// A session of days hands each page millions of events (the levels of every dictation, 25 a
// second): the web process keeps nothing of each. Each delivery is a new state, as the levels
// are; past a warm-up, 20 000 of them leave each web process within a few MB of where it was
// (an event that the web process kept at a kilobyte would be 20 MB).
TEST_F(GtkWebProcessTest, EventDeliveriesLeaveNothingInTheWebProcess) {
  constexpr int warm_up = 5000, measured = 20000;
  run_host({}, [&](GtkHost& host) {
    const std::string pad(200, '.');
    const auto send = [&](int from, int count) {
      for (int i = from; i < from + count; ++i) {
        auto payload = json::Value::object();
        payload.add("level", i * 0.001);
        payload.add("pad", pad);
        for (const char* label : labels)
          host.emitter().emit_to(label, "kestrival:level", payload);
        // Paced by the main loop, so that the deliveries reach the pages as they go.
        if (i % 200 == 0) {
          std::atomic<bool> ran = false;
          ASSERT_TRUE(host.main_thread().post([&] { ran = true; }));
          ASSERT_TRUE(testkit::eventually([&] { return ran.load(); }));
        }
      }
    };
    const auto pids = gtk::running_web_processes();
    ASSERT_EQ(pids.size(), labels.size());
    send(0, warm_up);
    const auto before = own_memory(pids);
    send(warm_up, measured);
    // The pages take a while to work through what came, and the script heap to be collected.
    for (const pid_t pid : pids) {
      const auto grew = [&] { return own_memory_mb(pid) - before.at(pid); };
      EXPECT_TRUE(testkit::eventually([&] { return grew() < 8.0; }, std::chrono::seconds(60)))
          << "web process " << pid << " grew by " << grew() << " MB";
    }
  });
}

}  // namespace
}  // namespace kestrival::shell
