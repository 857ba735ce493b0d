/*
 * Checks the log filter, the line layout and the path from a log call to the sink. Filter tests
 * parse a spec and ask which level a target gets. The LogCapture tests install a sink that stores
 * lines, set the filter directly or through init(), log, and then inspect what arrived. Sink and
 * filter are shared by the whole process, so each of these tests sets its own filter before
 * logging.
 */
#include "kestrival/base/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrival/testkit/env.hpp"

namespace kestrival::log {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An empty expected level means that the target is silent at every level.
struct FilterCase {
  const char* name;
  const char* spec;
  const char* target;
  std::optional<Level> expected;
};

// Rules match by plain text prefix, not by module: kestrival_client covers
// kestrival_client_lib::bridge, but a rule longer than the target does not match. The longest
// match wins whatever the order, and among equal rules the last one counts. A bare level acts as
// the fallback for targets that no rule matches.
const FilterCase filter_cases[] = {
    {"default: named crate", default_filter_spec.data(), "kestrival_core", Level::Info},
    {"default: module below a crate", default_filter_spec.data(), "kestrival_core::engine",
     Level::Info},
    {"default: deep module", default_filter_spec.data(), "kestrival_transport::gatt::session",
     Level::Info},
    {"default: unnamed crate is off", default_filter_spec.data(), "kestrival_asr", std::nullopt},
    {"default: a target that begins with a rule's name", default_filter_spec.data(),
     "kestrival_client_lib::bridge", Level::Info},
    {"default: rule longer than target", default_filter_spec.data(), "kestrival", std::nullopt},
    {"longest prefix wins", "a=warn,a::b=trace", "a::b::c", Level::Trace},
    {"longest prefix wins in either order", "a::b=trace,a=warn", "a::c", Level::Warn},
    {"later equal rule wins", "a=error,a=debug", "a", Level::Debug},
    {"off silences a module", "a=info,a::noisy=off", "a::noisy::x", std::nullopt},
    {"bare level for all", "debug", "anything::here", Level::Debug},
    {"bare level does not beat a rule", "trace,a=warn", "a::x", Level::Warn},
    {"bare level covers the rest", "trace,a=warn", "b", Level::Trace},
    {"bare target takes all levels", "a", "a::x", Level::Trace},
    {"empty level takes all levels", "a=", "a", Level::Trace},
    {"level in any case", "a=WaRn", "a", Level::Warn},
    {"blanks and empty entries", " a=info ,, ", "a", Level::Info},
    {"spaces around an entry", " a=info , b=debug ", "b", Level::Debug},
};

TEST(LogFilter, Table) {
  for (const auto& c : filter_cases) {
    SCOPED_TRACE(c.name);
    auto filter = Filter::parse(c.spec);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->max_level(c.target), c.expected);
  }
}

// One bad entry refuses the whole spec. Level names must be complete, so "inf" is not taken for
// info.
TEST(LogFilter, RefusesMalformedSpecs) {
  for (const char* bad :
       {"a=loud", "=info", "a=b=c", "a b=info", "a/regex", "kestrival_core=inf"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Filter::parse(bad).has_value());
  }
}

TEST(LogFilter, LevelOrder) {
  auto filter = *Filter::parse("a=info");
  EXPECT_TRUE(filter.enabled(Level::Error, "a"));
  EXPECT_TRUE(filter.enabled(Level::Warn, "a"));
  EXPECT_TRUE(filter.enabled(Level::Info, "a"));
  EXPECT_FALSE(filter.enabled(Level::Debug, "a"));
  EXPECT_FALSE(filter.enabled(Level::Trace, "a"));
  // Target "b" has no rule and there is no bare level, so even errors are off.
  EXPECT_FALSE(filter.enabled(Level::Error, "b"));
}

// Captures every line the logger emits.
class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    set_sink([this](std::string_view line) {
      // Log calls can come from several threads, so the list is guarded here as well as in
      // lines(). The view is copied into a string of its own.
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  // The sink holds a pointer to this fixture, so it has to be replaced before the fixture is
  // destroyed.
  void TearDown() override { set_sink({}); }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(LogCapture, WritesOnlyWhatTheFilterLetsThrough) {
  set_filter(*Filter::parse("kestrival_core=info"));
  info("kestrival_core::engine", "started {} workers", 2);
  debug("kestrival_core::engine", "not shown {}", 1);
  warn("kestrival_asr", "not shown either");
  error("kestrival_core", "failed: {}", "disk");
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  // The level is padded to five characters: INFO is followed by two spaces and ERROR by one.
  EXPECT_THAT(got[0], HasSubstr(" INFO  kestrival_core::engine] started 2 workers\n"));
  EXPECT_THAT(got[1], HasSubstr(" ERROR kestrival_core] failed: disk\n"));
}

TEST_F(LogCapture, InvalidEnvironmentFilterFallsBackToDefaultAndSaysSo) {
  testkit::ScopedEnv env;
  env.set("KESTRIVAL_LOG", "kestrival_core=loud");
  // init() reads the variable when called, so it must come after env.set. The refused spec yields
  // one notice, which goes to the sink without a time or level header.
  init();
  info("kestrival_core::engine", "kept");
  info("kestrival_asr", "dropped");
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            "invalid KESTRIVAL_LOG filter \"kestrival_core=loud\"; using "
            "\"kestrival_core=info,kestrival_transport=info,kestrival_input=info,kestrival_client="
            "info\"\n");
  EXPECT_THAT(got[1], HasSubstr("kestrival_core::engine] kept"));
}

TEST_F(LogCapture, EnvironmentFilterIsReadAtInit) {
  testkit::ScopedEnv env;
  env.set("KESTRIVAL_LOG", "kestrival_asr=debug");
  init();
  debug("kestrival_asr", "shown");
  // The variable replaces the default spec instead of adding to it, so kestrival_core is now off
  // although the default lets it through.
  info("kestrival_core", "now off");
  env.unset("KESTRIVAL_LOG");
  // Changing the environment has no effect until init() runs again; with the variable unset it
  // returns to the default.
  init();
  info("kestrival_core", "default again");
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_THAT(got[0], HasSubstr("DEBUG kestrival_asr] shown"));
  EXPECT_THAT(got[1], HasSubstr("INFO  kestrival_core] default again"));
}

TEST_F(LogCapture, LinesOfManyThreadsArriveWhole) {
  set_filter(*Filter::parse("t=info"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        info("t", "thread {} line {} {}", t, i, std::string(300, 'x'));
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Flush before counting, so that all 8 * 200 = 1600 lines are expected to have reached the sink.
  flush();
  auto got = lines();
  ASSERT_EQ(got.size(), 8u * 200u);
  for (const auto& line : got) {
    // The first newline must also be the last character, which rules out two messages joined in
    // one line. The 300 x's at the end rule out a cut one.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_THAT(line, HasSubstr(std::string(300, 'x') + "\n"));
  }
}

TEST(LogLine, Layout) {
  using namespace std::chrono;
  // 123999 microseconds must print as .123: the fraction is cut to milliseconds, not rounded up to
  // .124.
  auto at = sys_days(year(2026) / 12 / 15) + hours(20) + minutes(13) + seconds(25) +
            microseconds(123'999);
  EXPECT_EQ(format_line(at, Level::Warn, "kestrival_core::engine", "BLE session ended: x"),
            "[2026-12-15T20:13:25.123Z WARN  kestrival_core::engine] BLE session ended: x\n");
  // level_name gives the bare name; the padding seen in "WARN " above belongs to format_line.
  EXPECT_THAT(std::vector<std::string_view>({level_name(Level::Error), level_name(Level::Warn),
                                             level_name(Level::Info), level_name(Level::Debug),
                                             level_name(Level::Trace)}),
              ElementsAre("ERROR", "WARN", "INFO", "DEBUG", "TRACE"));
}

}  // namespace
}  // namespace kestrival::log
