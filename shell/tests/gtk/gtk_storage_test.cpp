// Local storage of the application's pages survives a restart of the desktop host: the host
// ends after the web view's helpers, which write it out as they go.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "gtk_display.hpp"
#include "gtk_page_fixture.hpp"
#include "kestrival/base/scratch_dir.hpp"
#include "kestrival/shell/gtk_host.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/xvfb.hpp"
#include "web_helpers.hpp"

namespace kestrival::shell {
namespace {

using testing_support::GtkDisplay;
using testing_support::GtkPageAssets;
using testing_support::PageDispatcher;

// Runs a host on `data_dir` until both pages have reported; what each found kept before it
// stored its own value (the pages share one origin, so one may see the other's).
std::vector<json::Value> stored_before(const std::filesystem::path& data_dir) {
  GtkPageAssets assets;
  PageDispatcher dispatcher;
  auto host = GtkHost::start(assets, dispatcher, {.data_dir = data_dir});
  EXPECT_TRUE(host.has_value()) << host.error();
  if (!host) return {};
  dispatcher.host = host->get();
  std::thread watcher([&] {
    (void)testkit::eventually(
        [&] { return dispatcher.report("main") && dispatcher.report("hud"); });
    (*host)->exit(0);
  });
  EXPECT_EQ((*host)->run(), 0);
  watcher.join();
  host->reset();
  EXPECT_EQ(gtk::running_web_helpers(), std::vector<pid_t>{})
      << "the web view's helpers outlived the host, still writing its storage";
  std::vector<json::Value> found;
  for (const char* label : {"main", "hud"}) {
    auto report = dispatcher.report(label);
    const auto* before = report ? report->find("before") : nullptr;
    found.push_back(before ? *before : json::Value("no report"));
  }
  return found;
}

TEST(GtkStorage, LocalStorageSurvivesARestart) {
  const GtkDisplay display;
  if (!display.xvfb) GTEST_SKIP() << "no X server: " << display.why;
  ASSERT_TRUE(display.scratch.has_value());
  const auto first = stored_before(display.scratch->path());
  ASSERT_EQ(first.size(), 2U);
  EXPECT_TRUE(first[0].is_null() || first[1].is_null()) << "a fresh folder holds nothing";
  EXPECT_EQ(stored_before(display.scratch->path()), (std::vector<json::Value>{"yes", "yes"}))
      << "kept across the restart";
}

}  // namespace
}  // namespace kestrival::shell
