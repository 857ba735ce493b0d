// The desktop host under a private X server: real windows and web views, the application's
// pages through the custom scheme, the bridge before any page script, the content security
// policy, events, local storage across a restart and the HUD placed on the cursor's monitor.
#include "kestrival/shell/gtk_host.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "gtk_page_fixture.hpp"
#include "kestrival/base/scratch_dir.hpp"
#include "kestrival/shell/window_sync.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::shell {
namespace {

using testing_support::GtkPageAssets;
using testing_support::PageDispatcher;

class GtkHostTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    xvfb = testkit::Xvfb::start(why);
    if (!xvfb) GTEST_SKIP() << "no X server: " << why;
    ::setenv("DISPLAY", xvfb->display().c_str(), 1);
  }

  // Runs a host on this thread until both pages reported (or a minute passed).
  void run_until_reported(const std::filesystem::path& data_dir, PageDispatcher& dispatcher,
                          const std::function<void(GtkHost&)>& while_running = {}) {
    auto host = GtkHost::start(assets, dispatcher, {.data_dir = data_dir});
    ASSERT_TRUE(host.has_value()) << host.error();
    dispatcher.host = host->get();
    std::thread watcher([&] {
      (void)testkit::eventually(
          [&] { return dispatcher.report("main") && dispatcher.report("hud"); },
          std::chrono::seconds(60));
      if (while_running) while_running(**host);
      (*host)->exit(0);
    });
    EXPECT_EQ((*host)->run(), 0);
    watcher.join();
  }

  std::unique_ptr<testkit::Xvfb> xvfb;
  GtkPageAssets assets;
};

TEST_F(GtkHostTest, AfterTheExitThePostsAreRefused) {
  // A thread that posts to the main thread once the loop is gone and waits for the answer
  // would otherwise wait out the shutdown's bound.
  auto scratch = fs::ScratchDir::create(std::filesystem::temp_directory_path());
  ASSERT_TRUE(scratch.has_value());
  PageDispatcher dispatcher;
  auto host = GtkHost::start(assets, dispatcher, {.data_dir = scratch->path()});
  ASSERT_TRUE(host.has_value()) << host.error();
  (*host)->exit(0);
  EXPECT_EQ((*host)->run(), 0);
  bool ran = false;
  EXPECT_FALSE((*host)->main_thread().post([&ran] { ran = true; }));
  (*host)->main_thread().run_pending();
  EXPECT_FALSE(ran);
}

// The window's drawing runs above GLib's idle priority and keeps the loop busy for as long as
// it has frames to draw. A source always ready at the drawing's priority stands in for it: a
// window call that another thread waits on, and then the quit, still run. Should they wait
// behind it, the drawing stops after a minute so that the test ends, and fails.
TEST_F(GtkHostTest, AWindowCallAndTheQuitRunWhileTheLoopIsBusyDrawing) {
  auto scratch = fs::ScratchDir::create(std::filesystem::temp_directory_path());
  ASSERT_TRUE(scratch.has_value());
  PageDispatcher dispatcher;
  auto host = GtkHost::start(assets, dispatcher, {.data_dir = scratch->path()});
  ASSERT_TRUE(host.has_value()) << host.error();
  struct Drawing {
    std::atomic<bool> on{true};
    std::atomic<long> frames{0};
  } drawing;
  const guint source = g_idle_add_full(
      GDK_PRIORITY_REDRAW,
      [](gpointer data) -> gboolean {
        auto& d = *static_cast<Drawing*>(data);
        ++d.frames;
        return d.on ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      &drawing, nullptr);
  std::atomic<bool> returned = false;
  std::optional<bool> found;
  std::thread caller([&] {
    ASSERT_TRUE(testkit::eventually([&] { return drawing.frames > 0; })) << "the loop runs";
    found = (*host)->windows().exists("main");
    (*host)->exit(0);
  });
  std::atomic<bool> starved = false;
  std::thread guard([&] {
    if (testkit::eventually([&] { return returned.load(); }, std::chrono::seconds(60))) return;
    starved = true;
    drawing.on = false;
  });
  EXPECT_EQ((*host)->run(), 0);
  returned = true;
  caller.join();
  guard.join();
  // Gone before `drawing` is: the next test's loop would run it.
  if (GSource* left = g_main_context_find_source_by_id(nullptr, source)) g_source_destroy(left);
  EXPECT_FALSE(starved) << "the call and the quit waited behind the drawing";
  EXPECT_EQ(found, std::optional<bool>(true));
}

// A post queues a wake-up in GLib's loop; one the loop has not run when the host goes never runs
// on the MainThread that went with it (the next host's loop would run it), and a poster that
// outlived the host is refused.
TEST_F(GtkHostTest, AWakeUpStillQueuedWhenTheHostGoesNeverRuns) {
  auto scratch = fs::ScratchDir::create(std::filesystem::temp_directory_path());
  ASSERT_TRUE(scratch.has_value());
  PageDispatcher dispatcher;
  auto host = GtkHost::start(assets, dispatcher, {.data_dir = scratch->path()});
  ASSERT_TRUE(host.has_value()) << host.error();
  const sync::MainPoster poster = (*host)->main_thread().poster();
  bool ran = false;
  EXPECT_TRUE(poster.post([&ran] { ran = true; }));
  host->reset();
  auto next = GtkHost::start(assets, dispatcher, {.data_dir = scratch->path()});
  ASSERT_TRUE(next.has_value()) << next.error();
  (*next)->exit(0);
  EXPECT_EQ((*next)->run(), 0);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(poster.post([&ran] { ran = true; }));
}

TEST_F(GtkHostTest, PagesComeThroughTheSchemeWithTheBridgeFirst) {
  auto scratch = fs::ScratchDir::create(std::filesystem::temp_directory_path());
  ASSERT_TRUE(scratch.has_value());
  PageDispatcher dispatcher;
  run_until_reported(scratch->path(), dispatcher);
  for (const char* label : {"main", "hud"}) {
    SCOPED_TRACE(label);
    auto report = dispatcher.report(label);
    ASSERT_TRUE(report.has_value()) << "the page never reported";
    auto expected = json::parse(
        fmt::format(R"({{"bridgeFirst":true,"frozen":true,"label":"{0}","echo":{{"a":"一"}},)"
                    R"("missing":"Command nope not found","ping":{{"to":"{0}"}},"inline":false,)"
                    R"("origin":"kestrival://app","navigated":false}})",
                    label));
    for (const auto& member : *expected->get_object()) {
      SCOPED_TRACE(member.key);
      const auto* got = report->find(member.key);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, member.value);
    }
  }
}

}  // namespace
}  // namespace kestrival::shell
