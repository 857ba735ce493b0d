/*
 * Drives a Bridge over a fake host and a test dispatcher, and checks the JSON envelope each
 * message is answered with and the thread its work runs on. The test's own thread plays the main
 * thread, so posted work moves only when a test calls run_pending. Messages enter by receive,
 * which answers through a callback on that thread, or by receive_and_wait, which blocks a separate
 * caller thread and returns the envelope as text. The dispatcher's counters and last window show
 * which command bodies ran. The last two tests need no bridge and check the envelope, script and
 * event texts directly.
 */
#include "kestrival/shell/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_host.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "test_dispatcher.hpp"

namespace kestrival::shell {
namespace {

using testing_support::TestDispatcher;

class BridgeTest : public testing::Test {
 protected:
  // Sends one message and runs the main thread until it is answered.
  json::Value ask(std::string_view message, std::string window = "main") {
    std::optional<json::Value> answer;
    bool on_main = false;
    bridge.receive(message, std::move(window), [&](json::Value envelope) {
      on_main = host.main_thread().on_owner_thread();
      answer = std::move(envelope);
    });
    // The answer is itself main-thread work, so each poll has to run the pending queue; waiting
    // without it would time out. On a timeout the checks fail without ending the test, and a
    // default json::Value is returned.
    EXPECT_TRUE(testkit::eventually([&] {
      host.main_thread().run_pending();
      return answer.has_value();
    }));
    EXPECT_TRUE(on_main) << "answers come on the main thread";
    return answer.value_or(json::Value());
  }
  static json::Value parsed(std::string_view text) { return *json::parse(text); }

  // The order of these members matters: the dispatcher and the bridge are initialised from the
  // host, and the bridge from the dispatcher. Members are built in declared order and destroyed in
  // reverse, so the bridge goes first.
  FakeHost host;
  TestDispatcher dispatcher{host.main_thread()};
  Bridge bridge{host.main_thread(), dispatcher, host.dialogs()};
};

TEST_F(BridgeTest, EnvelopesOfAnswersAndRejections) {
  struct Case {
    const char* message;
    const char* envelope;
  };
  // A missing kind counts as invoke and missing args become an empty object, while args of another
  // type pass through unchanged. Names match by case, so Echo is not echo. An empty name is a
  // command not found, which leaves two spaces in its error, but a cmd that is no string makes the
  // whole message invalid.
  const Case cases[] = {
      {R"({"kind":"invoke","cmd":"echo","args":{"a":[1,"二"]}})",
       R"({"ok":true,"value":{"a":[1,"二"]}})"},
      {R"({"cmd":"echo","args":{}})", R"({"ok":true,"value":{}})"},
      {R"({"kind":"invoke","cmd":"echo"})", R"({"ok":true,"value":{}})"},
      {R"({"kind":"invoke","cmd":"echo","args":"raw"})", R"({"ok":true,"value":"raw"})"},
      {R"({"kind":"invoke","cmd":"refuse","args":{"text":"语音历史仅在调试模式中可用"}})",
       R"({"ok":false,"error":"语音历史仅在调试模式中可用"})"},
      {R"({"kind":"invoke","cmd":"Echo","args":{}})",
       R"({"ok":false,"error":"Command Echo not found"})"},
      {R"({"kind":"invoke","cmd":"","args":{}})", R"({"ok":false,"error":"Command  not found"})"},
      {R"({"kind":"invoke","cmd":"throws","args":{}})",
       R"({"ok":false,"error":"command failed: broken body"})"},
      {R"({"kind":"invoke","cmd":7})", R"({"ok":false,"error":"invalid bridge message"})"},
      {R"({"kind":"listen"})", R"({"ok":false,"error":"invalid bridge message"})"},
      {R"([1,2])", R"({"ok":false,"error":"invalid bridge message"})"},
      {R"({"cmd":"echo")", R"({"ok":false,"error":"invalid bridge message"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ask(c.message), parsed(c.envelope));
  }
}

TEST_F(BridgeTest, AWaitingCallerGetsItsAnswerOnItsOwnThreadWithoutTheMainThread) {
  // Nothing runs the main thread here: only an in-place command would need it.
  struct Case {
    const char* message;
    const char* envelope;
  };
  const Case cases[] = {
      {R"({"cmd":"echo","args":{"a":[1,"二"]}})", R"({"ok":true,"value":{"a":[1,"二"]}})"},
      {R"({"kind":"invoke","cmd":"refuse","args":{"text":"失败"}})",
       R"({"ok":false,"error":"失败"})"},
      {R"({"cmd":"Echo"})", R"({"ok":false,"error":"Command Echo not found"})"},
      {R"({"cmd":"throws"})", R"({"ok":false,"error":"command failed: broken body"})"},
      {R"({"cmd":7})", R"({"ok":false,"error":"invalid bridge message"})"},
      {R"({"kind":"pick_file","options":{"title":"选择固件"}})", R"({"ok":true,"value":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Needs no atomic: the caller thread writes it and join comes before the read.
    std::optional<std::string> answer;
    std::thread caller([&] { answer = bridge.receive_and_wait(c.message, "hud"); });
    caller.join();
    // Compares the exact text, so key order and spacing count here, unlike the parsed values that
    // ask returns.
    EXPECT_EQ(answer, c.envelope);
  }
  EXPECT_EQ(dispatcher.last_window(), "hud");
  EXPECT_EQ(dispatcher.off_main(), 3);  // echo, refuse and throws ran
}

TEST_F(BridgeTest, AWaitingCallersInPlaceCommandRunsOnTheMainThreadWhileItRuns) {
  std::optional<std::string> answer;
  // The answer is read only once the caller says it is there: it is written on the caller's
  // thread.
  std::atomic<bool> answered = false;
  std::thread caller([&] {
    answer = bridge.receive_and_wait(R"({"cmd":"in_place"})", "main");
    answered = true;
  });
  // Joining first would deadlock: the caller blocks until this thread has run the in-place body.
  ASSERT_TRUE(testkit::eventually([&] {
    host.main_thread().run_pending();
    return answered.load();
  }));
  caller.join();
  EXPECT_EQ(answer, R"({"ok":true,"value":true})");

  host.main_thread().quit();
  // With the loop ended, the caller returns although nobody runs the queue. The answer still holds
  // the earlier envelope, so finding nullopt shows that this call replaced it.
  std::thread late([&] { answer = bridge.receive_and_wait(R"({"cmd":"in_place"})", "main"); });
  late.join();
  EXPECT_EQ(answer, std::nullopt) << "no answer once the main loop has ended";
}

TEST_F(BridgeTest, AWaitingCallerHearsWhenItsBodyIsUnderWay) {
  // Only a command found has a body: run on the caller's thread, or posted for an in-place one.
  const std::pair<const char*, bool> cases[] = {
      {R"({"cmd":"echo"})", true},        {R"({"cmd":"Echo"})", false},    {R"({"cmd":7})", false},
      {R"({"kind":"pick_file"})", false}, {R"({"cmd":"in_place"})", true},
  };
  host.main_thread().quit();  // the in-place command is dropped unrun, so nothing waits for it
  for (const auto& [message, under_way] : cases) {
    SCOPED_TRACE(message);
    // Counts calls rather than setting a flag, so a second notice for one message would fail too.
    // The in-place command gives 1 even though its body is dropped.
    int started = 0;
    std::thread caller([&] { (void)bridge.receive_and_wait(message, "main", [&] { ++started; }); });
    caller.join();
    EXPECT_EQ(started, under_way ? 1 : 0);
  }
}

TEST_F(BridgeTest, TheBridgeMayGoWhileAWaitingCallersBodyRuns) {
  // A bridge of the test's own, in an optional, so that it can be destroyed in the middle of a
  // call; the fixture's bridge lives until the test ends.
  std::optional<Bridge> own(std::in_place, host.main_thread(), dispatcher, host.dialogs());
  std::atomic<bool> started = false;
  std::optional<std::string> answer;
  std::thread caller([&] {
    answer = own->receive_and_wait(R"({"cmd":"hold"})", "main", [&] { started = true; });
  });
  // Both conditions are needed: started shows that the caller was told, holding that the body is
  // now blocked in the dispatcher. Only then does the reset fall within a running body.
  ASSERT_TRUE(testkit::eventually([&] { return started && dispatcher.holding() == 1; }));
  // Reset comes before release, so the body finishes and its answer is written with the bridge
  // already gone.
  own.reset();
  dispatcher.release();
  caller.join();
  EXPECT_EQ(answer, R"({"ok":true,"value":null})");
}

TEST_F(BridgeTest, BodiesRunOffTheMainThreadAtTheSameTimeAndInPlaceOnesOnIt) {
  // A plain int will do, as the callbacks run on this thread, inside run_pending.
  int answered = 0;
  for (int i = 0; i < 3; ++i)
    bridge.receive(R"({"cmd":"hold"})", "hud", [&](json::Value) { ++answered; });
  // Bodies run one after another would stay at 1, since none ends before release. Nothing runs the
  // main queue here, so reaching 3 also shows that they start without it.
  ASSERT_TRUE(testkit::eventually([&] { return dispatcher.holding() == 3; }))
      << "three blocking bodies run at once";
  // Asked while all three bodies are held, so blocked workers do not delay an in-place command. It
  // also runs the main queue, which makes the zero below meaningful.
  EXPECT_EQ(ask(R"({"cmd":"in_place"})"), parsed(R"({"ok":true,"value":true})"));
  EXPECT_EQ(answered, 0);
  dispatcher.release();
  ASSERT_TRUE(testkit::eventually([&] {
    host.main_thread().run_pending();
    return answered == 3;
  }));
  EXPECT_EQ(dispatcher.off_main(), 3);
}

TEST_F(BridgeTest, AnInPlaceCallFromAnotherThreadWaitsForTheMainThread) {
  std::optional<json::Value> answer;
  std::thread([&] {
    bridge.receive(R"({"cmd":"in_place"})", "main", [&](json::Value e) { answer = std::move(e); });
  }).join();
  // The thread has been joined, so receive returned without waiting for the body, which is still
  // queued.
  EXPECT_FALSE(answer.has_value());
  host.main_thread().run_pending();
  EXPECT_EQ(answer, parsed(R"({"ok":true,"value":true})"));
}

TEST_F(BridgeTest, TheCallingWindowReachesTheBody) {
  (void)ask(R"({"cmd":"echo"})", "hud");
  EXPECT_EQ(dispatcher.last_window(), "hud");
}

TEST_F(BridgeTest, AFrameReportNamesItsWindowAndWhatItDrewToTheHostAndRunsNoCommand) {
  // Sent before a handler is set: the report is still answered with null and leaves no entry in
  // the list below.
  EXPECT_EQ(ask(R"({"kind":"painted"})", "hud"), parsed(R"({"ok":true,"value":null})"));
  std::vector<std::string> painted;
  bridge.on_painted([&](const std::string& window, const json::Value& drawn) {
    painted.push_back(window + " " + json::to_string(drawn));
  });
  EXPECT_EQ(ask(R"({"kind":"painted","drawn":{"phase":"done","mode":"voice"}})", "hud"),
            parsed(R"({"ok":true,"value":null})"));
  std::optional<std::string> waited;
  std::thread caller([&] { waited = bridge.receive_and_wait(R"({"kind":"painted"})", "main"); });
  caller.join();
  EXPECT_EQ(waited, R"({"ok":true,"value":null})");
  // Two entries for three reports, as the first came before the handler. A report without drawn
  // reaches the handler as null, hence "main null".
  EXPECT_EQ(painted,
            (std::vector<std::string>{R"(hud {"phase":"done","mode":"voice"})", "main null"}));
  EXPECT_EQ(dispatcher.off_main(), 0);
}

TEST_F(BridgeTest, PickFileAnswersThePathOrNull) {
  EXPECT_EQ(ask(R"({"kind":"pick_file","options":{"title":"选择固件"}})"),
            parsed(R"({"ok":true,"value":null})"));
  host.answer_pick_file("/tmp/固件.bin");
  EXPECT_EQ(
      ask(R"({"kind":"pick_file","options":{"filters":[{"name":"bin","extensions":["bin"]}]}})"),
      parsed(R"({"ok":true,"value":"/tmp/固件.bin"})"));
  host.fail_on("pick_file");
  EXPECT_EQ(ask(R"({"kind":"pick_file"})"), parsed(R"({"ok":false,"error":"pick_file failed"})"));
  // The first recorded call is from the first request, whose title the host received.
  const auto calls = host.calls();
  EXPECT_EQ(calls.front(), "pick_file 选择固件");
}

TEST(BridgeEnvelope, AWrittenAnswersEnvelopeIsTheTreesEnvelopeWritten) {
  const char* values[] = {R"({"a":[1,"二",-0.5,null]})", R"("raw")", "null", "[]", "0.1"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    // The left side wraps JSON that is already written, the right side builds a tree and then
    // writes it. The fraction, the nested array and the bare string must come out the same by both
    // ways.
    EXPECT_EQ(envelope_text(std::string(value)), json::to_string(envelope(*json::parse(value))));
  }
  // Errors are plain text, not JSON, so the quotes, newline, tab and control character must be
  // escaped alike on both sides.
  const char* errors[] = {"语音历史仅在调试模式中可用", "a \"quoted\"\nline\t\x01", ""};
  for (const char* error : errors) {
    SCOPED_TRACE(error);
    EXPECT_EQ(envelope_text(fail(std::string(error))),
              json::to_string(envelope(fail(std::string(error)))));
  }
}

TEST(BridgeScript, ConfigIsFilledInAndEventsAreCalledByName) {
  auto parsed = [](std::string_view text) { return *json::parse(text); };
  const auto webkit = bridge_script({.transport = BridgeTransport::WebKit,
                                     .window_label = "hud",
                                     .event_function = "__k1",
                                     .theme_mode = "dark"});
  EXPECT_NE(webkit.find(R"({"transport":"webkit","label":"hud","events":"__k1","theme":"dark"})"),
            std::string::npos);
  EXPECT_EQ(webkit.find("__CONFIG__"), std::string::npos);
  // Fields left out take their defaults: empty label and events, and the theme "system".
  const auto http = bridge_script({.transport = BridgeTransport::Http});
  EXPECT_NE(http.find(R"({"transport":"http","label":"","events":"","theme":"system"})"),
            std::string::npos);
  // An event travels as a two-element array of name and payload, the shape that the delivery body
  // below takes apart.
  EXPECT_EQ(event_delivery("kestrival:hud", parsed(R"({"text":"</script>\n"})")),
            R"(["kestrival:hud",{"text":"</script>\n"}])");
  EXPECT_EQ(event_delivery_body("__k1"),
            R"(const [event, payload] = JSON.parse(delivery); window["__k1"](event, payload);)");
}

}  // namespace
}  // namespace kestrival::shell
