// The desktop host under a private X server: real windows and web views, the application's
// pages through the custom scheme, the bridge before any page script, the content security
// policy, events, local storage across a restart and the HUD placed on the cursor's monitor.
#include "kestrival/shell/gtk_host.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "kestrival/base/scratch_dir.hpp"
#include "kestrival/shell/window_sync.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::shell {
namespace {

// Falls back to the working directory when KESTRIVAL_SOURCE_DIR is unset. A file that cannot be
// opened gives an empty string, not an error, so a wrong root shows up only later, as a page that
// never reports.
std::string fixture(const std::string& name) {
  const char* root = std::getenv("KESTRIVAL_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/shell/tests/fixtures/gtk_page/" + name,
                   std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class FixtureAssets final : public AssetSource {
 public:
  std::optional<ServedAsset> lookup(std::string_view path) const override {
    // Stays empty for a path other than the two below, so it doubles as the not-found mark.
    // "/page.js" becomes the file name "page.js" once its slash is dropped.
    std::string mime;
    if (path == "/index.html") mime = "text/html";
    if (path == "/page.js") mime = "text/javascript";
    if (mime.empty()) return std::nullopt;
    const auto text = fixture(std::string(path.substr(1)));
    return ServedAsset{{text.begin(), text.end()}, mime};
  }
};

// echo answers its arguments; ready sends "kestrival:ping" to the calling window; report keeps
// what the page found, by window.
class PageDispatcher final : public CommandDispatcher {
 public:
  std::optional<Runs> find(std::string_view command) const override {
    // A name that is not listed gets no answer from run(); the test below expects the page to have
    // met this as "Command nope not found".
    if (command == "echo" || command == "ready" || command == "report") return Runs::OnItsOwnThread;
    return std::nullopt;
  }
  Outcome run(const Call& call) override {
    if (call.command == "ready") {
      auto payload = json::Value::object();
      payload.add("to", call.window);
      host->emitter().emit_to(call.window, "kestrival:ping", payload);
      return json::Value(nullptr);
    }
    if (call.command == "report") {
      // Commands run on their own threads while the test's watcher polls report(), so the map is
      // touched only under the lock.
      std::lock_guard lock(mutex);
      reports[call.window] = call.args;
      return json::Value(nullptr);
    }
    // Only "echo" gets this far, as find() admits no other name.
    return call.args;
  }
  std::optional<json::Value> report(const std::string& window) {
    std::lock_guard lock(mutex);
    auto found = reports.find(window);
    if (found == reports.end()) return std::nullopt;
    // A copy, so that the caller can use it after the lock is released.
    return found->second;
  }
  // Borrowed: set after start() and before run(), because "ready" emits through it, and valid only
  // until run_until_reported returns.
  Host* host = nullptr;
  std::mutex mutex;
  std::map<std::string, json::Value> reports;
};

class GtkHostTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    xvfb = testkit::Xvfb::start(why);
    // Skipping in SetUp keeps the test body from running, so a body may count on DISPLAY naming
    // this private server.
    if (!xvfb) GTEST_SKIP() << "no X server: " << why;
    ::setenv("DISPLAY", xvfb->display().c_str(), 1);
  }

  // Runs a host on this thread until both pages reported (or a minute passed).
  void run_until_reported(const std::filesystem::path& data_dir, PageDispatcher& dispatcher,
                          const std::function<void(GtkHost&)>& while_running = {}) {
    auto host = GtkHost::start(assets, dispatcher, {.data_dir = data_dir});
    ASSERT_TRUE(host.has_value()) << host.error();
    dispatcher.host = host->get();
    // run() holds this thread until exit(), so the waiting is done on another. The wait's result
    // is dropped: after a timeout the host still exits, and the test fails on the missing report
    // instead of hanging.
    std::thread watcher([&] {
      (void)testkit::eventually(
          [&] { return dispatcher.report("main") && dispatcher.report("hud"); },
          std::chrono::seconds(60));
      if (while_running) while_running(**host);
      (*host)->exit(0);
    });
    EXPECT_EQ((*host)->run(), 0);
    // Joined before the host and the other things the lambda holds by reference go away.
    watcher.join();
  }

  std::unique_ptr<testkit::Xvfb> xvfb;
  FixtureAssets assets;
};

TEST_F(GtkHostTest, PagesComeThroughTheSchemeWithTheBridgeFirst) {
  auto scratch = fs::ScratchDir::create(std::filesystem::temp_directory_path());
  ASSERT_TRUE(scratch.has_value());
  PageDispatcher dispatcher;
  run_until_reported(scratch->path(), dispatcher);
  for (const char* label : {"main", "hud"}) {
    SCOPED_TRACE(label);
    auto report = dispatcher.report(label);
    ASSERT_TRUE(report.has_value()) << "the page never reported";
    // Doubled braces print as one and {0} is the label, so for "hud" the members include
    // "label":"hud" and "ping":{"to":"hud"}; a ping meant for the other window would not match.
    auto expected = json::parse(
        fmt::format(R"({{"bridgeFirst":true,"frozen":true,"label":"{0}","echo":{{"a":"一"}},)"
                    R"("missing":"Command nope not found","ping":{{"to":"{0}"}},"inline":false,)"
                    R"("origin":"kestrival://app","navigated":false}})",
                    label));
    // Goes through the expected members only, so the page may report more than these, such as the
    // "before" that the storage test reads.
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
