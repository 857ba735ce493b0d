// The companion input method among the input sources, with every system call on the main thread.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "kestrival/input/ime/input_sources.hpp"
#include "kestrival/input/ime/main_dispatch.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/log_capture.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::input::ime {
namespace {

using platform::FakeInputSources;
using platform::InputSource;
using Call = FakeInputSources::Call;

// Globals in one file are initialised from top to bottom, so kIme has to stay above kImePinyin,
// which is built from it. The cases below count both as sources of the input method, and kAbc
// stands for an unrelated one.
const std::string kIme(ime_input_source_id);
const std::string kImePinyin = kIme + ".Pinyin";
const std::string kAbc = "com.apple.keylayout.ABC";

// A nullopt argument stands for a property the source does not report, which differs from false.
// By default a source is enabled and says nothing about being select-capable, so a case spells out
// only what it is about.
InputSource source(std::optional<std::string> id, std::optional<bool> enabled = true,
                   std::optional<bool> select_capable = std::nullopt) {
  return InputSource{{}, std::move(id), enabled, select_capable};
}

// Every operation, each run with the given context.
using Operation = void (*)(const ImeInputSources&, const sync::Context&);
// Captureless lambdas convert to plain function pointers, so one loop can run them all. Results
// are dropped because the tests that use the table look only at what is thrown and at the calls
// that reach the port. A new operation needs a row here to be covered by those tests.
const Operation kOperations[] = {
    [](const ImeInputSources& s, const sync::Context& c) { (void)s.find_source_state(c); },
    [](const ImeInputSources& s, const sync::Context& c) { (void)s.current_input_source_id(c); },
    [](const ImeInputSources& s, const sync::Context& c) { (void)s.select_kestrival_ime(c); },
    [](const ImeInputSources& s, const sync::Context& c) {
      (void)s.select_input_source_by_id(c, kAbc);
    },
    [](const ImeInputSources& s, const sync::Context& c) { (void)s.register_and_enable_ime(c); },
};

// Members are built in the order written and destroyed in reverse, and the tests depend on that
// order: sources takes the port and the loop's poster, so both must come before it.
struct ImeInputSourcesTest : ::testing::Test {
  // The work of every call ran on the loop's thread.
  ::testing::AssertionResult calls_on_main(const FakeInputSources& fake) {
    // An empty list counts as a failure, since a loop over no calls would otherwise pass without
    // having checked anything.
    const auto calls = fake.calls();
    if (calls.empty()) return ::testing::AssertionFailure() << "no call reached the system";
    for (const auto& call : calls) {
      if (call.thread != loop.thread_id()) {
        return ::testing::AssertionFailure()
               << "call " << static_cast<int>(call.call) << " ran off the main thread";
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Puts a file where the install check looks, under whatever HOME is at the time. The temporary
  // stream closes at the end of its statement, so the file is complete on return. No execute
  // permission is set, and the check still accepts it.
  void install_bundle() {
    const auto macos = ime_bundle_path() / "Contents" / "MacOS";
    std::filesystem::create_directories(macos);
    std::ofstream(macos / "KestrivalIME") << "binary";
  }

  // First in, so last out: the bundle path is derived from HOME, and the home has to be in place
  // before any other member or test body uses that path.
  testkit::TempHome home;
  // Outlives the loop: work that a stopped caller left queued may still use it.
  FakeInputSources port;
  testkit::MainThreadRunner loop;
  ImeInputSources sources{port, loop.main().poster()};
  sync::Context ctx = testkit::real_time_limit();
};

// A nullopt result means there is no usable string, while an empty string is a valid result, so
// the two are kept apart in the expectations.
TEST(ImeSystemString, ConvertsLikeTheFixedBuffer) {
  struct Case {
    const char* name;
    std::optional<std::string> in;
    std::optional<std::string> expect;
  };
  // The limit counts the terminating zero: 511 bytes plus one make 512 and fit, 512 plus one make
  // 513 and do not. Strings with an inner zero byte are given an explicit length, 5 for ab, zero,
  // cd, because the constructor without one would stop at the zero and the case would test
  // nothing.
  const Case cases[] = {
      {"null reference", std::nullopt, std::nullopt},
      {"empty", std::string(), std::string()},
      {"plain", kAbc, kAbc},
      {"non-ASCII", std::string("输入法"), std::string("输入法")},
      {"511 bytes fit with the terminating zero", std::string(511, 'a'), std::string(511, 'a')},
      {"512 bytes do not", std::string(512, 'a'), std::nullopt},
      {"not UTF-8", std::string("ab\xff"), std::nullopt},
      {"cut at the first zero byte", std::string("ab\0cd", 5), std::string("ab")},
      {"bad bytes after the zero are never read", std::string("ab\0\xff", 4), std::string("ab")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cfstring_to_string(c.in), c.expect);
  }
}

// Both expectations run in one process, so the path must be worked out from HOME on each call; a
// value cached by the first call would fail the second. Neither folder has to exist for this.
TEST(ImeBundle, PathUnderHomeOrTheSharedFolder) {
  testkit::ScopedEnv env;
  env.set("HOME", "/home/someone");
  EXPECT_EQ(ime_bundle_path(), "/home/someone/Library/Input Methods/KestrivalIME.app");
  env.unset("HOME");
  EXPECT_EQ(ime_bundle_path(), "/Users/Shared/Library/Input Methods/KestrivalIME.app");
}

TEST_F(ImeInputSourcesTest, InstalledOnlyWithARegularExecutableFile) {
  EXPECT_FALSE(is_ime_installed());
  const auto macos = ime_bundle_path() / "Contents" / "MacOS";
  std::filesystem::create_directories(macos / "KestrivalIME");
  EXPECT_FALSE(is_ime_installed()) << "a folder of that name";
  // Removes just the empty folder named like the executable and keeps MacOS. It has to go before
  // install_bundle, which could not open a file for writing where a folder has that name.
  std::filesystem::remove(macos / "KestrivalIME");
  EXPECT_FALSE(is_ime_installed()) << "the bundle folder alone";
  install_bundle();
  EXPECT_TRUE(is_ime_installed());
}

TEST_F(ImeInputSourcesTest, SourceStateFromEveryInstalledSource) {
  struct Case {
    const char* name;
    std::vector<InputSource> sources;
    bool list_fails;
    SourceState expect;
  };
  // The expected pair is installed, then enabled. One enabled source is enough for the second:
  // kIme off and kImePinyin on give true, true. A missing enabled property counts as off. The
  // identifier with 600 extra characters starts with kIme but is over the 511-byte limit, so it
  // yields no string and is passed over. A failed listing reads as not installed, not as an error.
  const Case cases[] = {
      {"nothing installed", {}, false, {false, false}},
      {"other sources only", {source(kAbc)}, false, {false, false}},
      {"installed, not enabled", {source(kAbc), source(kIme, false)}, false, {true, false}},
      {"enabled property missing", {source(kIme, std::nullopt)}, false, {true, false}},
      {"one of several enabled",
       {source(kIme, false), source(kImePinyin, true)},
       false,
       {true, true}},
      {"an identifier that only contains it", {source("x." + kIme)}, false, {false, false}},
      {"unreadable identifiers are skipped",
       {source(std::nullopt), source(kIme + std::string(600, 'x')), source(kIme + "\xff")},
       false,
       {false, false}},
      {"no list", {source(kIme)}, true, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row keeps sources, failures and recorded calls from leaking into the
    // next one, while the main loop is shared by all rows.
    FakeInputSources fake;
    for (const auto& s : c.sources)
      fake.add_source(s);
    fake.set_failing(Call::List, c.list_fails);
    ImeInputSources under_test(fake, loop.main().poster());
    EXPECT_EQ(under_test.find_source_state(ctx), c.expect);
    EXPECT_TRUE(calls_on_main(fake));
  }
}

TEST_F(ImeInputSourcesTest, CurrentSourceIdentifier) {
  EXPECT_EQ(sources.current_input_source_id(ctx), std::nullopt) << "no current source";
  // The length 20 is 15 characters, the zero byte and 4 more, so the identifier really carries the
  // tail that the conversion must cut off.
  port.set_current(port.add_source(source(std::string("com.example.odd\0tail", 20))));
  EXPECT_EQ(sources.current_input_source_id(ctx), "com.example.odd");
  port.set_current(port.add_source(source(std::nullopt)));
  EXPECT_EQ(sources.current_input_source_id(ctx), std::nullopt) << "no identifier";
  port.set_current(port.add_source(source(kAbc)));
  EXPECT_EQ(sources.current_input_source_id(ctx), kAbc);
  // kAbc is still the current source here, so the nullopt that follows comes from the failing call
  // and not from a missing source.
  port.set_failing(Call::Current, true);
  EXPECT_EQ(sources.current_input_source_id(ctx), std::nullopt);
  EXPECT_TRUE(calls_on_main(port));
}

TEST_F(ImeInputSourcesTest, SelectingTheInputMethod) {
  struct Case {
    const char* name;
    std::vector<InputSource> sources;
    std::vector<std::size_t> refused;  // indexes the system will not select
    bool list_fails;
    // The identifier that ends up current; nullopt means the operation returns false and nothing
    // was selected.
    std::optional<std::string> selected;
  };
  // Sources are tried in list order until one is accepted, so kImePinyin wins when it stands
  // before kIme. Being refused or marked not select-capable moves on to the next, but a missing
  // select-capable property does not rule a source out. Selection sees enabled sources only,
  // unlike the state query, which also finds disabled ones.
  const Case cases[] = {
      {"the first of several in list order",
       {source(kAbc), source(kImePinyin), source(kIme)},
       {},
       false,
       kImePinyin},
      {"the next one when the system refuses the first",
       {source(kImePinyin), source(kIme)},
       {0},
       false,
       kIme},
      {"not select-capable is skipped",
       {source(kImePinyin, true, false), source(kIme)},
       {},
       false,
       kIme},
      {"a missing select-capable property is tried",
       {source(kIme, true, std::nullopt)},
       {},
       false,
       kIme},
      {"not enabled is not listed", {source(kIme, false)}, {}, false, std::nullopt},
      {"every one refused", {source(kIme), source(kImePinyin)}, {0, 1}, false, std::nullopt},
      {"no list", {source(kIme)}, {}, true, std::nullopt},
      {"none of the input method", {source(kAbc)}, {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInputSources fake;
    // Filled in the same order as the row's sources, so the indexes in refused pick the matching
    // handles.
    std::vector<platform::InputSourceHandle> handles;
    for (const auto& s : c.sources)
      handles.push_back(fake.add_source(s));
    for (std::size_t i : c.refused)
      fake.set_select_refused(handles[i], true);
    fake.set_failing(Call::List, c.list_fails);
    ImeInputSources under_test(fake, loop.main().poster());
    EXPECT_EQ(under_test.select_kestrival_ime(ctx), c.selected.has_value());
    // No row sets a current source beforehand, so nullopt here also shows that a failed selection
    // left nothing selected.
    EXPECT_EQ(fake.current_id(), c.selected);
    EXPECT_TRUE(calls_on_main(fake));
  }
}

TEST_F(ImeInputSourcesTest, SelectingByExactIdentifier) {
  port.add_source(source(kAbc));
  port.add_source(source(kAbc + ".Extended"));
  port.add_source(source("com.example.Hidden", true, false));
  // Starting from a known current source lets the check after the three failed attempts show that
  // none of them changed it.
  port.set_current(port.add_source(source(kIme)));
  EXPECT_FALSE(sources.select_input_source_by_id(ctx, "com.apple.keylayout"))
      << "a prefix is not the identifier";
  EXPECT_FALSE(sources.select_input_source_by_id(ctx, "com.example.Hidden"));
  EXPECT_FALSE(sources.select_input_source_by_id(ctx, ""));
  EXPECT_EQ(port.current_id(), kIme);
  EXPECT_TRUE(sources.select_input_source_by_id(ctx, kAbc));
  EXPECT_EQ(port.current_id(), kAbc);
  port.set_failing(Call::Select, true);
  EXPECT_FALSE(sources.select_input_source_by_id(ctx, kAbc + ".Extended"));
  EXPECT_TRUE(calls_on_main(port));
}

TEST_F(ImeInputSourcesTest, RegisterAndEnableNeedsTheInstalledBundle) {
  // The message contains the full expected path, so the whole text is compared. It is built after
  // the fixture has set up the home the path depends on.
  const std::string expected =
      "尚未安装 KestrivalIME.app（预期路径: " + ime_bundle_path().string() + "）";
  EXPECT_EQ(sources.register_and_enable_ime(ctx).error(), expected);
  std::filesystem::create_directories(ime_bundle_path() / "Contents" / "MacOS" / "KestrivalIME");
  EXPECT_EQ(sources.register_and_enable_ime(ctx).error(), expected) << "a folder, not a file";
  // The bundle check comes before any system call, so a missing bundle is reported without
  // registering or enabling anything.
  EXPECT_TRUE(port.calls().empty()) << "nothing reached the system";
}

TEST_F(ImeInputSourcesTest, RegisterAndEnableFailuresBeforeTheSystem) {
  install_bundle();
  // These two failures come back as errors with their own text, unlike a refusal by the system,
  // which a later test expects as part of a normal status.
  port.set_register_failure(platform::RegisterFailure::PathString);
  EXPECT_EQ(sources.register_and_enable_ime(ctx).error(), "创建 CFString 路径失败");
  port.set_register_failure(platform::RegisterFailure::PathUrl);
  EXPECT_EQ(sources.register_and_enable_ime(ctx).error(), "创建 CFURL 失败");
  EXPECT_TRUE(port.sources().empty());
}

TEST_F(ImeInputSourcesTest, RegisterAndEnableEnablesEverySourceOfTheInputMethod) {
  install_bundle();
  // Added first and disabled, so it is entry 0 in the list below and shows whether enabling
  // reaches beyond the input method.
  port.add_source(source(kAbc, false));
  // The bundle's sources join the list only through registration, which is why three entries are
  // expected afterwards: kAbc, kIme and kImePinyin.
  port.add_bundle(ime_bundle_path().string(), {source(kIme), source(kImePinyin)});
  // Has to exist before the operation runs to catch its lines, and the filter must let debug level
  // through.
  testkit::LogCapture log("kestrival_input=debug");
  auto status = sources.register_and_enable_ime(ctx);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, format_ime_status(true, true, true, false, false));
  EXPECT_EQ(port.registered_bundles(), (std::vector<std::string>{ime_bundle_path().string()}));
  const auto all = port.sources();
  // Stops the test on a wrong count, because the lines below index entries 0 to 2.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].enabled, false) << "other sources are left alone";
  EXPECT_EQ(all[1].enabled, true);
  EXPECT_EQ(all[2].enabled, true);
  EXPECT_TRUE(calls_on_main(port));
  EXPECT_EQ(log.lines_with("TISRegisterInputSource status=0").size(), 1u);
  EXPECT_EQ(log.lines_with("TISEnableInputSource(" + kIme + ") status=0").size(), 1u);
  EXPECT_EQ(log.lines_with("TISEnableInputSource(" + kImePinyin + ") status=0").size(), 1u);
}

TEST_F(ImeInputSourcesTest, RegisterAndEnableTakesTheSystemsRefusalsAsState) {
  install_bundle();
  port.set_failing(Call::Register, true);
  port.set_failing(Call::Enable, true);
  testkit::LogCapture log("kestrival_input=debug");
  // A refused registration still gives a status and no error. No source of the input method is
  // listed at this point, so there is none to enable and no enable line is logged.
  EXPECT_EQ(sources.register_and_enable_ime(ctx),
            format_ime_status(true, false, false, false, false));
  EXPECT_EQ(log.lines_with("TISRegisterInputSource status=-50").size(), 1u);

  // Enabling is still set to fail, so only registration changes between the two halves. The single
  // enable line counted at the end therefore comes from the second call.
  port.set_failing(Call::Register, false);
  port.add_bundle(ime_bundle_path().string(), {source(kIme)});
  EXPECT_EQ(sources.register_and_enable_ime(ctx),
            format_ime_status(true, true, false, false, false))
      << "registered; enabling refused";
  EXPECT_EQ(log.lines_with("TISEnableInputSource(" + kIme + ") status=-50").size(), 1u);
}

TEST_F(ImeInputSourcesTest, OnTheMainThreadEveryOperationRunsDirectly) {
  install_bundle();
  port.add_bundle(ime_bundle_path().string(), {source(kIme)});
  port.set_current(port.add_source(source(kAbc)));
  auto [tx, rx] = sync::oneshot::channel<bool>();
  // Any of these posting to the loop it runs on would wait for itself until the limit.
  ASSERT_TRUE(loop.main().post([&, tx = std::move(tx)]() mutable {
    // A short limit turns a wait on the loop's own thread into a failed test instead of a long
    // hang.
    const auto limit = testkit::real_time_limit(std::chrono::seconds(2));
    bool ok = sources.current_input_source_id(limit) == kAbc;
    // The order matters: registering brings in and enables the input method, which the state query
    // and the selection after it rely on. The chain stops at the first step that fails.
    ok = ok && sources.register_and_enable_ime(limit).has_value();
    ok = ok && sources.find_source_state(limit) == SourceState{true, true};
    ok = ok && sources.select_kestrival_ime(limit);
    ok = ok && sources.select_input_source_by_id(limit, kAbc);
    (void)std::move(tx).send(ok);
  }));
  EXPECT_EQ(rx.recv(ctx), true);
  EXPECT_TRUE(calls_on_main(port));
}

// A caller whose context stops leaves its work queued on the main thread; the work runs after
// the sources object may be gone (the engine going down), and may use only the port.
TEST_F(ImeInputSourcesTest, WorkLeftQueuedByAStoppedCallerNeedsOnlyThePort) {
  // Without the bundle, register_and_enable_ime would return its error before posting any work,
  // and the check for new calls would fail for that row.
  install_bundle();
  port.add_bundle(ime_bundle_path().string(), {source(kIme)});
  port.set_current(port.add_source(source(kAbc)));
  for (const auto operation : kOperations) {
    // The port keeps its calls across the loop, so each operation is measured against the count
    // just before it.
    const auto calls_before = port.calls().size();
    auto [open_tx, open_rx] = sync::oneshot::channel<bool>();
    // Holds the main thread inside this work until open_tx sends, so whatever the operation posts
    // has to wait behind it.
    ASSERT_TRUE(loop.main().post([&, rx = std::move(open_rx)]() mutable { (void)rx.recv(ctx); }));
    auto doomed = std::make_unique<ImeInputSources>(port, loop.main().poster());
    // Stopping a child leaves ctx itself running, and ctx is still needed by the blocking work
    // above and by the wait for done_rx.
    sync::Context stopped = ctx.child();
    stopped.stop();
    EXPECT_ANY_THROW(operation(*doomed, stopped));
    // The object must be destroyed before the main thread is released on the next line; the other
    // way round, the queued work could run while the object still exists and the test would prove
    // nothing.
    doomed.reset();
    (void)std::move(open_tx).send(true);
    // A marker posted behind the operation's work. Work runs in the order it was posted, so once
    // the marker answers, the operation's calls have been recorded and can be counted.
    auto [done_tx, done_rx] = sync::oneshot::channel<bool>();
    ASSERT_TRUE(
        loop.main().post([tx = std::move(done_tx)]() mutable { (void)std::move(tx).send(true); }));
    ASSERT_EQ(done_rx.recv(ctx), true);
    EXPECT_GT(port.calls().size(), calls_before) << "the queued work ran";
  }
  EXPECT_TRUE(calls_on_main(port));
}

// The sources are shared with the engine, which may outlive the host whose main thread they post
// to: once that MainThread is gone every operation fails, as for work the main thread dropped,
// and nothing reaches the system.
TEST_F(ImeInputSourcesTest, OnceTheMainThreadIsGoneEveryOperationFails) {
  // With the bundle in place register_and_enable_ime gets as far as posting; without it the
  // operation would return an error value and not throw.
  install_bundle();
  port.add_bundle(ime_bundle_path().string(), {source(kIme)});
  auto gone = std::make_unique<testkit::MainThreadRunner>();
  const ImeInputSources orphaned(port, gone->main().poster());
  // Only the poster held by orphaned is left after this. ctx is still live, so the failures below
  // come from the missing main thread and not from a stopped caller.
  gone.reset();
  const auto calls_before = port.calls().size();
  for (const auto operation : kOperations) {
    // Starts empty for each operation, so one that returns normally fails the comparison as well.
    std::string failure;
    try {
      operation(orphaned, ctx);
    } catch (const std::logic_error& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, "main queue work did not run");
  }
  EXPECT_EQ(port.calls().size(), calls_before);
}

TEST(ImeMainDispatch, WorkThatDoesNotRunFailsTheWait) {
  sync::MainThread main;  // owned by this thread, and its loop never runs
  std::string failure;
  bool ran = false;
  // The call has to come from another thread: on the thread that owns the main loop the work would
  // run directly and there would be no wait to test. The 20 ms limit ends the wait, as nothing
  // takes the work from the queue.
  std::thread caller([&] {
    try {
      (void)run_on_main(main.poster(),
                        testkit::real_time_limit().child(std::chrono::milliseconds(20)),
                        [&] { return ran = true; });
    } catch (const std::logic_error& e) {
      failure = e.what();
    }
  });
  // Joining first makes it safe to read failure and ran, which the other thread writes without a
  // lock.
  caller.join();
  EXPECT_EQ(failure, "main queue work did not run");

  main.quit();  // from now on the loop takes nothing
  // Clears the text left by the first attempt, which is the same one expected below.
  failure.clear();
  std::thread([&] {
    try {
      (void)run_on_main(main.poster(), testkit::real_time_limit(), [&] { return ran = true; });
    } catch (const std::logic_error& e) {
      failure = e.what();
    }
  }).join();
  EXPECT_EQ(failure, "main queue work did not run") << "refused at once, not waited for";
  // Covers both attempts: the work queued before quit has not run by now either.
  EXPECT_FALSE(ran);
}

TEST(ImeMainDispatch, TheWorksExceptionReachesTheCaller) {
  testkit::MainThreadRunner loop;
  bool ran_on_main = false;
  EXPECT_THROW((void)run_on_main(loop.main().poster(), testkit::real_time_limit(),
                                 [&]() -> int {
                                   // Recorded before the throw, so the check at the end shows that
                                   // the exception began on the loop's thread and was rethrown on
                                   // the calling one. The lambda names int as its return type
                                   // because its body returns nothing to deduce one from.
                                   ran_on_main = std::this_thread::get_id() == loop.thread_id();
                                   throw std::runtime_error("boom");
                                 }),
               std::runtime_error);
  EXPECT_TRUE(ran_on_main);
}

}  // namespace
}  // namespace kestrival::input::ime
