// The input-method bridge against real socket clients playing the companion input method.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "ime_bridge_fixture.hpp"
#include "kestrival/input/ime/bridge.hpp"
#include "kestrival/input/ime/wire.hpp"
#include "kestrival/testkit/log_capture.hpp"

namespace kestrival::input::ime {
namespace {

using Call = platform::FakeInputSources::Call;
using testkit::real_time_limit;
using testkit::run_in_task;
using testkit::UnixLineClient;

// Greets and turns the active flag on in one message. Tests send it to end begin_session's wait,
// or as a marker: once status().active is true, this line has been handled and its sender is the
// current connection.
constexpr const char* kHelloActive = R"({"type":"hello","active":true})";

// Counts selections of the input method and restores of a saved source alike, so a test compares
// the count before and after a step rather than with a fixed number.
std::size_t selects(const platform::FakeInputSources& port) {
  const auto calls = port.calls();
  return std::count_if(calls.begin(), calls.end(),
                       [](const auto& c) { return c.call == Call::Select; });
}

// The bridge's begin, commit and cancel block until the peer answers or a limit passes. Each
// helper here runs one of them in a task of its own, so the test body stays free to play the peer
// and move the clock; recv() on the returned value then gives the result.
struct ImeBridgeTest : ImeBridgeFixture {
  auto begin(std::uint64_t session) {
    return run_in_task(root, [this, session](const sync::Context& ctx) {
      return bridge->begin_session(ctx, session);
    });
  }
  // The task captures `text` by value because it can still be running after this function has
  // returned. The result is true only when the commit was confirmed.
  auto commit(std::uint64_t session, std::string text) {
    return run_in_task(root, [this, session, text](const sync::Context& ctx) {
      return bridge->commit_and_restore(ctx, session, text);
    });
  }
  auto cancel(std::uint64_t session) {
    return run_in_task(root, [this, session](const sync::Context& ctx) {
      bridge->cancel_and_restore(ctx, session);
      // Cancelling has no result to check. The constant gives recv() a value to deliver, which
      // shows that the call has returned.
      return true;
    });
  }
  // Opens `session` with `client` current and active; the input method is selected.
  void begin_active(UnixLineClient& client, std::uint64_t session) {
    // The begin runs in the background because it can wait for the active flag, which this same
    // thread sends further down. Calling it directly would use up the whole limit first.
    auto begun = begin(session);
    ASSERT_EQ(client.read_line(), session_start_line(session));
    // A peer that is active already ends the wait by itself, so the greeting goes out only when
    // the flag is off. The start line is read before this, which leaves the next read_line() for
    // whatever the test does next.
    if (!bridge->status().active) {
      ASSERT_TRUE(client.send_line(kHelloActive));
    }
    ASSERT_EQ(begun.recv(real_time_limit()), true);
    ASSERT_EQ(port.current_id(), kIme);
  }
};

// The expected lines are spelled out here instead of built with the wire helpers, so this test
// pins the exact bytes: keys in alphabetical order, no spaces, and text outside ASCII written as
// it is, not escaped.
TEST_F(ImeBridgeTest, OneDictationLineByLine) {
  start();
  auto client = connect_first();
  auto begun = begin(7);
  EXPECT_EQ(client.read_line(), R"({"session":7,"type":"session_start"})");
  EXPECT_EQ(port.current_id(), kIme) << "selected before the session is announced";
  ASSERT_TRUE(client.send_line(R"({"type":"hello","active":true})"));
  EXPECT_EQ(begun.recv(real_time_limit()), true) << "no time passed: active well within 350 ms";
  EXPECT_TRUE(bridge->status().active);

  // Partials are called straight from the test thread since they wait for no answer. Both must
  // arrive: a newer text does not swallow an older one on a live connection.
  bridge->update_partial(7, "a");
  bridge->update_partial(7, "ab");
  EXPECT_EQ(client.read_line(), R"({"session":7,"text":"a","type":"partial"})");
  EXPECT_EQ(client.read_line(), R"({"session":7,"text":"ab","type":"partial"})");

  auto committed = commit(7, "abc 你好");
  EXPECT_EQ(client.read_line(), R"({"session":7,"text":"abc 你好","type":"commit"})");
  // The keys stand in another order than in the answers of the other tests; the bridge must accept
  // the fields in whatever order they come.
  ASSERT_TRUE(client.send_line(R"({"ok":true,"session":7,"type":"committed"})"));
  EXPECT_EQ(committed.recv(real_time_limit()), true);
  EXPECT_EQ(port.current_id(), kAbc) << "the saved source is selected again";

  // Session 8 is never begun. Its partial and cancel still reach the peer, but since no source was
  // selected or saved for it, ending it must leave the current source alone.
  bridge->update_partial(8, "x");
  EXPECT_EQ(client.read_line(), R"({"session":8,"text":"x","type":"partial"})");
  auto cancelled = cancel(8);
  EXPECT_EQ(client.read_line(), R"({"session":8,"type":"cancel"})");
  ASSERT_TRUE(client.send_line(R"({"type":"cancelled","session":8})"));
  EXPECT_EQ(cancelled.recv(real_time_limit()), true);
  EXPECT_EQ(port.current_id(), kAbc) << "nothing was saved for the partial-only session";
}

TEST_F(ImeBridgeTest, SessionStartWaitsAtMostItsLimitForTheInputMethod) {
  start();
  auto client = connect_first();
  auto begun = begin(1);
  EXPECT_EQ(client.read_line(), session_start_line(1));
  // Settling lets the begin reach its timed wait before the clock moves. If the clock moved first,
  // the limit would count from a later time and the step from 349 to 350 ms would not end it.
  settle(2);
  clock.advance(349ms);
  EXPECT_TRUE(pending(begun, root));
  clock.advance(1ms);
  // True from begin_session means that the session was opened, not that the input method became
  // active.
  EXPECT_EQ(begun.recv(real_time_limit()), true) << "opened even though the input method is quiet";
}

TEST_F(ImeBridgeTest, AnInputMethodThatConnectsLateGetsTheSession) {
  start();
  // There is no connection to announce the session to yet. The bridge has to keep it, go on
  // waiting, and send the start line once a peer attaches.
  auto begun = begin(3);
  // Selecting the input method wakes it; it connects while the bridge waits.
  auto client = UnixLineClient::connect_when_listening(socket_path());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->read_line(), session_start_line(3));
  ASSERT_TRUE(client->send_line(kHelloActive));
  EXPECT_EQ(begun.recv(real_time_limit()), true);

  auto late = begin(4);  // active already: no wait at all
  EXPECT_EQ(client->read_line(), session_start_line(4));
  EXPECT_EQ(late.recv(real_time_limit()), true);
}

TEST_F(ImeBridgeTest, ALateInputMethodThatStaysQuietLetsTheStartTimeOut) {
  start();
  auto begun = begin(5);
  auto client = UnixLineClient::connect_when_listening(socket_path());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->read_line(), session_start_line(5));
  // The peer has its start line but never reports itself active, so only the limit can end the
  // wait. It must be running before the clock jumps the full 350 ms.
  settle(2);
  clock.advance(350ms);
  EXPECT_EQ(begun.recv(real_time_limit()), true);
}

TEST_F(ImeBridgeTest, CommitAnswers) {
  start();
  auto client = connect_first();
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> answer_after;  // none: no answer
    std::string answer;                                     // with {session} for the session
    bool confirmed;
  };
  // Only a matching session together with "ok":true confirms. The clock stands still for the wrong
  // answers, so they too must end the wait at once, as not confirmed; waiting on for a better
  // answer would hang the case. A cancel treats another session's answer differently, see
  // CancelAnswers.
  const Case cases[] = {
      {"at once", 0ms, R"({"type":"committed","session":{},"ok":true})", true},
      {"just within 800 ms", 799ms, R"({"type":"committed","session":{},"ok":true})", true},
      {"ok false", 0ms, R"({"type":"committed","session":{},"ok":false})", false},
      {"ok missing", 0ms, R"({"type":"committed","session":{}})", false},
      {"another session", 0ms, R"({"type":"committed","session":999,"ok":true})", false},
      {"session missing", 0ms, R"({"type":"committed","ok":true})", false},
      {"never answered", std::nullopt, "", false},
  };
  // Each case gets a number of its own, 11 to 17, so an answer left over from one case cannot
  // match the next.
  std::uint64_t session = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++session;
    begin_active(client, session);
    auto committed = commit(session, "text");
    ASSERT_EQ(client.read_line(), commit_line(session, "text"));
    if (c.answer_after) {
      if (*c.answer_after > 0ms) {
        settle(2);
        clock.advance(*c.answer_after);
      }
      std::string answer = c.answer;
      // The placeholder in the answers is the two characters "{}". In the first case it becomes
      // 11; answers with a fixed session or none contain no placeholder and go out unchanged.
      if (auto at = answer.find("{}"); at != std::string::npos) {
        answer.replace(at, 2, std::to_string(session));
      }
      ASSERT_TRUE(client.send_line(answer));
    } else {
      // With no answer, the wait must still be running at 799 ms and end at 800 ms. The case
      // answered after 799 ms checks the same edge from the other side.
      settle(2);
      clock.advance(799ms);
      EXPECT_TRUE(pending(committed, root));
      clock.advance(1ms);
    }
    EXPECT_EQ(committed.recv(real_time_limit()), c.confirmed);
    EXPECT_EQ(port.current_id(), kAbc) << "restored whatever the answer";
  }
}

TEST_F(ImeBridgeTest, RestoreFollowsTheCommitAfterAShortPause) {
  // Default timings keep the pause before the restore, which no_restore_pause() takes out for
  // other tests. Here the commit wait ends at 800 ms and the source comes back 25 ms later, at 825
  // ms in all.
  start(Timings{});
  auto client = connect_first();
  begin_active(client, 1);
  auto committed = commit(1, "x");
  ASSERT_EQ(client.read_line(), commit_line(1, "x"));
  settle(2);
  clock.advance(800ms);  // not answered
  // The pause starts only after the commit wait has ended. Without settling again, the 24 ms could
  // pass before the pause has begun, and the last millisecond would not complete it.
  settle(2);
  clock.advance(24ms);
  EXPECT_EQ(port.current_id(), kIme);
  EXPECT_TRUE(pending(committed, root));
  clock.advance(1ms);
  EXPECT_EQ(committed.recv(real_time_limit()), false);
  EXPECT_EQ(port.current_id(), kAbc);
}

TEST_F(ImeBridgeTest, CommitWithoutInputMethodIsNotConfirmedAtOnce) {
  Timings t = no_restore_pause();
  // A zero limit makes the begin return without a peer and without the clock. The input method is
  // selected all the same, so the commit below has a source to restore.
  t.session_start = 0ms;
  start(t);
  EXPECT_EQ(begin(1).recv(real_time_limit()), true);
  EXPECT_EQ(port.current_id(), kIme);
  EXPECT_EQ(commit(1, "x").recv(real_time_limit()), false) << "no clock advance needed";
  EXPECT_EQ(port.current_id(), kAbc);
  EXPECT_FALSE(bridge->status().connected);
}

TEST_F(ImeBridgeTest, ACommitCutOffByTheConnectionsEndIsNotConfirmed) {
  start();
  auto client = connect_first();
  begin_active(client, 1);
  auto committed = commit(1, "x");
  ASSERT_EQ(client.read_line(), commit_line(1, "x"));
  client.close();
  EXPECT_EQ(committed.recv(real_time_limit()), false);
  EXPECT_EQ(port.current_id(), kAbc);
  // The commit can return a moment before the status shows the lost connection, hence the polling.
  // The flag is then read just once: it must be off as soon as `connected` is.
  EXPECT_TRUE(testkit::eventually([&] { return !bridge->status().connected; }));
  EXPECT_FALSE(bridge->status().active);
}

TEST_F(ImeBridgeTest, ASecondCommitEndsTheFirstWait) {
  start();
  auto client = connect_first();
  begin_active(client, 1);
  auto first = commit(1, "one");
  ASSERT_EQ(client.read_line(), commit_line(1, "one"));
  // Session 2 was never begun, yet its commit is sent and takes over the waiting for an answer.
  // The first call returns unconfirmed and restores the source, which leaves nothing for the
  // second to restore.
  auto second = commit(2, "two");
  ASSERT_EQ(client.read_line(), commit_line(2, "two"));
  EXPECT_EQ(first.recv(real_time_limit()), false) << "at once, without the clock";
  ASSERT_TRUE(client.send_line(R"({"type":"committed","session":2,"ok":true})"));
  EXPECT_EQ(second.recv(real_time_limit()), true);
  EXPECT_EQ(port.current_id(), kAbc) << "the first took the saved source";
}

TEST_F(ImeBridgeTest, CancelAnswers) {
  start();
  auto client = connect_first();
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    bool waits_full_limit;
  };
  // An answer for another session must not end the wait for a cancel, unlike for a commit: the
  // second case runs to the full limit just like the one with no answer at all.
  const Case cases[] = {
      {"answered", R"({"type":"cancelled","session":{}})", false},
      {"answered for another session", R"({"type":"cancelled","session":999})", true},
      {"never answered", std::nullopt, true},
  };
  std::uint64_t session = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++session;
    begin_active(client, session);
    auto cancelled = cancel(session);
    ASSERT_EQ(client.read_line(), cancel_line(session));
    if (c.answer) {
      std::string answer = *c.answer;
      if (auto at = answer.find("{}"); at != std::string::npos) {
        answer.replace(at, 2, std::to_string(session));
      }
      ASSERT_TRUE(client.send_line(answer));
    }
    if (c.waits_full_limit) {
      // The answer (if any) is handled before this flag changes, on the same connection.
      ASSERT_TRUE(client.send_line(R"({"type":"active","active":false})"));
      ASSERT_TRUE(testkit::eventually([&] { return !bridge->status().active; }));
      settle(2);
      // The limit for a cancel is 150 ms: still waiting at 149, over one millisecond later.
      clock.advance(149ms);
      EXPECT_TRUE(pending(cancelled, root));
      clock.advance(1ms);
      // Turns the flag back on so that the next case starts from the same state. Waiting for it to
      // show keeps begin_active from reading the old value.
      ASSERT_TRUE(client.send_line(kHelloActive));
      ASSERT_TRUE(testkit::eventually([&] { return bridge->status().active; }));
    }
    EXPECT_EQ(cancelled.recv(real_time_limit()), true);
    EXPECT_EQ(port.current_id(), kAbc);
  }
}

TEST_F(ImeBridgeTest, CancelWithoutOrLosingTheInputMethodReturnsAtOnce) {
  Timings t = no_restore_pause();
  t.session_start = 0ms;
  start(t);
  EXPECT_EQ(begin(1).recv(real_time_limit()), true);
  EXPECT_EQ(cancel(1).recv(real_time_limit()), true);
  EXPECT_EQ(port.current_id(), kAbc);

  // Session 1 has been cancelled, so nothing is replayed to this new connection and the first line
  // it reads is the start of session 2.
  auto client = connect_first();
  begin_active(client, 2);
  auto cancelled = cancel(2);
  ASSERT_EQ(client.read_line(), cancel_line(2));
  // The clock never moves in this test, so it is the connection's end that must release the
  // cancel, not its limit.
  client.close();
  EXPECT_EQ(cancelled.recv(real_time_limit()), true);
  EXPECT_EQ(port.current_id(), kAbc);
}

// A peer that does not read for a while: the lines its socket cannot take wait for the writer,
// and the commit comes after all of them, whole, even though the caller goes on at once.
TEST_F(ImeBridgeTest, LinesKeepTheirOrderWhileThePeerIsNotReading) {
  // The lines come to about 768 KiB (16 times 48 KiB), and each text ends in its own number, so a
  // swapped, lost or cut line would show in the comparison.
  start();
  auto client = connect_first();
  begin_active(client, 4);
  const std::string text(48 * 1024, 'a');
  constexpr int kPartials = 16;  // far more than the socket's buffers hold
  // This thread is also the one that reads the client's end later. If update_partial waited for
  // room in the socket, the test would never get to the reading.
  for (int i = 0; i < kPartials; ++i)
    bridge->update_partial(4, text + std::to_string(i));
  // Set on the task's thread and polled on this one, hence atomic. It is declared before the task
  // because the callback refers to it.
  std::atomic<bool> sent{false};
  auto committed = run_in_task(root, [&](const sync::Context& ctx) {
    return bridge->commit_and_restore(ctx, 4, "done", [&] { sent.store(true); });
  });
  EXPECT_TRUE(testkit::eventually([&] { return sent.load(); }))
      << "on its way before the peer has read anything";
  for (int i = 0; i < kPartials; ++i)
    ASSERT_EQ(client.read_line(), partial_line(4, text + std::to_string(i)));
  EXPECT_EQ(client.read_line(), commit_line(4, "done"));
  ASSERT_TRUE(client.send_line(R"({"type":"committed","session":4,"ok":true})"));
  EXPECT_EQ(committed.recv(real_time_limit()), true);

  bridge->update_partial(5, "b");  // the writer has caught up: straight to the socket again
  EXPECT_EQ(client.read_line(), partial_line(5, "b"));
}

TEST_F(ImeBridgeTest, TheOpenSessionIsReplayedToTheNextConnection) {
  start();
  auto first = connect_first();
  begin_active(first, 7);
  bridge->update_partial(7, "ab");
  ASSERT_EQ(first.read_line(), partial_line(7, "ab"));
  first.close();  // disconnects mid-session
  ASSERT_TRUE(testkit::eventually([&] { return !bridge->status().connected; }));
  // Nobody receives this text, but it replaces "ab" as the session's latest. The next connection
  // is sent only the start and this one partial, not the history.
  bridge->update_partial(7, "abc");  // kept while nobody listens

  auto second = UnixLineClient::connect_when_listening(socket_path());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->read_line(), R"({"session":7,"type":"session_start"})");
  EXPECT_EQ(second->read_line(), R"({"session":7,"text":"abc","type":"partial"})");
  EXPECT_TRUE(bridge->status().connected);
  EXPECT_FALSE(bridge->status().active) << "a new connection is not active until it says so";
  // The saved source belongs to the session, not to the connection it began on, so a commit
  // through the second connection still restores it.
  auto committed = commit(7, "abcd");
  EXPECT_EQ(second->read_line(), commit_line(7, "abcd"));
  ASSERT_TRUE(second->send_line(R"({"type":"committed","session":7,"ok":true})"));
  EXPECT_EQ(committed.recv(real_time_limit()), true);
  EXPECT_EQ(port.current_id(), kAbc) << "the source saved before the disconnection";

  auto third = UnixLineClient::connect_when_listening(socket_path());
  ASSERT_TRUE(third);
  ASSERT_TRUE(third->send_line(kHelloActive));
  // The second connection never reported itself active, so the flag can only come from the third.
  // Once it shows, any replay would already be queued ahead of the partial for session 9, and
  // read_line() would return that instead.
  ASSERT_TRUE(testkit::eventually([&] { return bridge->status().active; })) << "attached";
  bridge->update_partial(9, "x");
  EXPECT_EQ(third->read_line(), partial_line(9, "x")) << "the ended session is not replayed";
}

TEST_F(ImeBridgeTest, AnOpenSessionWithoutTextIsReplayedAsItsStartOnly) {
  start();
  auto first = connect_first();
  begin_active(first, 4);
  first.close();
  ASSERT_TRUE(testkit::eventually([&] { return !bridge->status().connected; }));
  auto second = UnixLineClient::connect_when_listening(socket_path());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->read_line(), session_start_line(4));
  // Reading this partial right after the start line shows that no empty partial was sent in
  // between.
  bridge->update_partial(4, "x");
  EXPECT_EQ(second->read_line(), partial_line(4, "x"));
}

TEST_F(ImeBridgeTest, TheNewerConnectionReplacesTheOlder) {
  start();
  auto older = connect_first();
  auto newer = UnixLineClient::connect_when_listening(socket_path());
  ASSERT_TRUE(newer);
  ASSERT_TRUE(newer->send_line(kHelloActive));
  ASSERT_TRUE(testkit::eventually([&] { return bridge->status().active; }))
      << "only the current connection's flag counts";

  begin_active(*newer, 1);
  bridge->update_partial(1, "ab");
  EXPECT_EQ(newer->read_line(), partial_line(1, "ab"));
  auto committed = commit(1, "abc");
  EXPECT_EQ(newer->read_line(), commit_line(1, "abc"));
  EXPECT_TRUE(older.stays_silent(50ms)) << "the older connection hears nothing more";
  // The older one's flag is ignored; its answer still counts. Both are read in this order.
  ASSERT_TRUE(older.send_line(R"({"type":"active","active":false})"));
  ASSERT_TRUE(older.send_line(R"({"type":"committed","session":1,"ok":true})"));
  EXPECT_EQ(committed.recv(real_time_limit()), true);
  // The confirmation came from the same connection after its "active":false line, so that line has
  // been handled by now and this check cannot pass too early.
  EXPECT_TRUE(bridge->status().active);

  older.close();
  // With the older connection's thread gone, its clean-up has run. That must not clear the state
  // which now belongs to the newer one.
  ASSERT_TRUE(testkit::eventually([] { return !thread_live("ime-conn-1"); }));
  EXPECT_TRUE(bridge->status().connected);
  EXPECT_TRUE(bridge->status().active);
  bridge->update_partial(2, "y");
  EXPECT_EQ(newer->read_line(), partial_line(2, "y"));
}

// Connections become current in the order they were accepted, however their threads run: after
// a burst, the last one hears the session, and the others' ends leave it current.
TEST_F(ImeBridgeTest, AfterABurstOfConnectionsTheLastIsCurrent) {
  constexpr int kRounds = 10;
  constexpr int kBurst = 8;
  testkit::LogCapture log("kestrival_input=info");
  start();
  int accepted = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<UnixLineClient> clients;
    for (int i = 0; i < kBurst; ++i) {
      auto client = UnixLineClient::connect_when_listening(socket_path());
      ASSERT_TRUE(client);
      clients.push_back(std::move(*client));
    }
    accepted += kBurst;
    // Connections are numbered across rounds, so round 2 waits for number 16. The closing
    // parenthesis keeps "#8" from matching "#80".
    ASSERT_TRUE(testkit::eventually(
        [&] { return !log.lines_with("(conn #" + std::to_string(accepted) + ")").empty(); }));
    // The last client is moved out before the others are closed. In round 2 these are numbers 9 to
    // 15, and their threads must be gone before the status is read, so that each has had its
    // chance to disturb the current connection.
    UnixLineClient newest = std::move(clients.back());
    clients.pop_back();
    clients.clear();
    for (int n = accepted - kBurst + 1; n < accepted; ++n) {
      ASSERT_TRUE(
          testkit::eventually([&] { return !thread_live("ime-conn-" + std::to_string(n)); }));
    }
    EXPECT_TRUE(bridge->status().connected);
    if (round > 1) {  // the session the round before left open is replayed to each connection
      EXPECT_EQ(newest.read_line(), session_start_line(round - 1));
      EXPECT_EQ(newest.read_line(), partial_line(round - 1, "x"));
    }
    // A partial alone is enough to leave a session open. On this connection it arrives without a
    // start line, but the next round's connections are sent a start line and then this text.
    bridge->update_partial(round, "x");
    EXPECT_EQ(newest.read_line(), partial_line(round, "x"));
  }
}

// `line` padded with spaces before its closing brace to `bytes` bytes with its "\n".
std::string padded(std::string line, std::size_t bytes) {
  // The count leaves one byte for the "\n" that send_line adds. A 42-byte line padded to 65,536
  // gets 65,493 spaces, and JSON allows them before the brace. `line` must end in its brace and be
  // shorter than `bytes`, or the unsigned subtraction wraps round.
  line.insert(line.size() - 1, bytes - 1 - line.size(), ' ');
  return line;
}

TEST_F(ImeBridgeTest, MalformedLinesAreSkippedAndOverlongOnesEndOnlyTheirConnection) {
  start();
  auto client = connect_first();
  begin_active(client, 5);
  // Each would turn the flag off if it were taken for an "active" message.
  for (const char* junk : {"not json", "[1,2]", "\"active\"", R"({"type":"bogus","active":false})",
                           R"({"type":7,"active":false})", R"({"active":false})", "",
                           R"({"type":"active","active":false)", R"({"type":"Active"})"}) {
    ASSERT_TRUE(client.send_line(junk));
  }
  // The answer to this commit is sent after all the junk on the same connection. Its confirmation
  // therefore proves that the junk was read and passed over before the flag is checked.
  auto committed = commit(5, "abc");
  ASSERT_EQ(client.read_line(), commit_line(5, "abc"));
  // Exactly 65,536 bytes with its "\n": still a line.
  const std::string exact = padded(R"({"type":"committed","session":5,"ok":true})", max_line_bytes);
  ASSERT_TRUE(client.send_line(exact));
  EXPECT_EQ(committed.recv(real_time_limit()), true) << "read on past the junk, in order";
  EXPECT_TRUE(bridge->status().active);
  EXPECT_TRUE(bridge->status().connected);

  begin_active(client, 6);
  bridge->update_partial(6, "ab");
  ASSERT_EQ(client.read_line(), partial_line(6, "ab"));
  testkit::LogCapture log("kestrival_input=info");
  // One byte over the limit. The message is otherwise valid, but the connection must end rather
  // than skip it, and the open session 6 has to survive for the connections that follow.
  ASSERT_TRUE(client.send_line(padded(R"({"type":"hello","active":false})", max_line_bytes + 1)));
  EXPECT_TRUE(client.wait_closed());
  ASSERT_TRUE(testkit::eventually([&] { return !bridge->status().connected; }));
  EXPECT_FALSE(bridge->status().active);
  EXPECT_EQ(log.lines_with("IME IPC line exceeded 64 KB limit; closing conn #1").size(), 1u);

  auto next = UnixLineClient::connect_when_listening(socket_path());
  ASSERT_TRUE(next) << "the server runs on";
  EXPECT_EQ(next->read_line(), session_start_line(6));
  EXPECT_EQ(next->read_line(), partial_line(6, "ab")) << "the session is intact";
  // The byte 0xff never occurs in UTF-8. The rest is a proper greeting with the flag on, so the
  // flag staying off shows that the line was not accepted in part.
  ASSERT_TRUE(next->send("{\"type\":\"hello\",\"active\":true,\"x\":\"\xff\"}\n"));
  EXPECT_TRUE(next->wait_closed()) << "bytes that are not UTF-8 end the connection";
  EXPECT_FALSE(bridge->status().active);

  auto last = UnixLineClient::connect_when_listening(socket_path());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->read_line(), session_start_line(6));
  EXPECT_EQ(last->read_line(), partial_line(6, "ab"));
  auto final_commit = commit(6, "abc");
  EXPECT_EQ(last->read_line(), commit_line(6, "abc"));
  ASSERT_TRUE(last->send_line(R"({"type":"committed","session":6,"ok":true})"));
  EXPECT_EQ(final_commit.recv(real_time_limit()), true);
}

TEST_F(ImeBridgeTest, ASelectionFailureOpensNothing) {
  start();
  auto client = connect_first();
  // The selection comes before the announcement. When it fails, begin_session returns false, the
  // peer hears nothing, and the session is not kept for later connections either.
  port.set_failing(Call::Select, true);
  EXPECT_EQ(begin(1).recv(real_time_limit()), false);
  EXPECT_TRUE(client.stays_silent(50ms)) << "nothing announced";
  EXPECT_EQ(port.current_id(), kAbc);
  auto next = UnixLineClient::connect_when_listening(socket_path());
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->stays_silent(50ms)) << "no session to replay";
}

TEST_F(ImeBridgeTest, AnAlreadySelectedInputMethodKeepsTheSavedSource) {
  start();
  auto client = connect_first();
  begin_active(client, 1);  // saves ABC
  // Taken after the first begin. The second finds the input method selected already and must
  // neither select it again nor save it as the source to return to, which would overwrite ABC.
  const std::size_t selected = selects(port);
  begin_active(client, 2);
  EXPECT_EQ(selects(port), selected) << "nothing selected the second time";
  auto committed = commit(2, "x");
  ASSERT_EQ(client.read_line(), commit_line(2, "x"));
  ASSERT_TRUE(client.send_line(R"({"type":"committed","session":2,"ok":true})"));
  EXPECT_EQ(committed.recv(real_time_limit()), true);
  EXPECT_EQ(port.current_id(), kAbc) << "the source saved by the first session";

  // The commit above used up the saved source. With the input method now current by the user's
  // choice, session 3 saves nothing, and its cancel must leave that choice in place.
  port.set_current(ime);  // the user picked the input method by hand
  begin_active(client, 3);
  auto cancelled = cancel(3);
  ASSERT_EQ(client.read_line(), cancel_line(3));
  ASSERT_TRUE(client.send_line(R"({"type":"cancelled","session":3})"));
  EXPECT_EQ(cancelled.recv(real_time_limit()), true);
  EXPECT_EQ(port.current_id(), kIme) << "nothing was saved, nothing restored";
  EXPECT_EQ(selects(port), selected + 1) << "only the restore of session 2";
}

TEST_F(ImeBridgeTest, AnUnreadableCurrentSourceIsNotRestored) {
  start();
  auto client = connect_first();
  // Only reading the current source fails; selecting still works. The session therefore opens as
  // usual, but there is no source to go back to and the input method stays selected after the
  // commit.
  port.set_failing(Call::Current, true);
  begin_active(client, 1);
  auto committed = commit(1, "x");
  ASSERT_EQ(client.read_line(), commit_line(1, "x"));
  ASSERT_TRUE(client.send_line(R"({"type":"committed","session":1,"ok":true})"));
  EXPECT_EQ(committed.recv(real_time_limit()), true);
  EXPECT_EQ(port.current_id(), kIme);
}

TEST_F(ImeBridgeTest, StatusFollowsTheSystemAndTheConnection) {
  const auto macos = ime_bundle_path() / "Contents" / "MacOS";
  // The file has to be there before start(), because the first refresh of the status looks for it.
  std::filesystem::create_directories(macos);
  std::ofstream(macos / "KestrivalIME") << "binary";
  start();
  // As the steps below show, the first argument follows the file on disk, the second and third the
  // list of sources, the fourth the connection and the fifth the active flag.
  EXPECT_EQ(bridge->status(), format_ime_status(true, true, true, false, false))
      << "the first refresh has run";
  auto client = connect_first();
  EXPECT_EQ(bridge->status(), format_ime_status(true, true, true, true, false));
  ASSERT_TRUE(client.send_line(kHelloActive));
  ASSERT_TRUE(testkit::eventually([&] { return bridge->status().active; }));
  EXPECT_EQ(bridge->status(), format_ime_status(true, true, true, true, true));

  port.set_failing(Call::List, true);
  // A list that cannot be read counts as false for both of its values instead of keeping the last
  // ones. A refresh leaves the connection and the flag as they are.
  EXPECT_EQ(bridge->refresh_system_status(real_time_limit()),
            format_ime_status(true, false, false, true, true));
  std::filesystem::remove(macos / "KestrivalIME");
  port.set_failing(Call::List, false);
  EXPECT_EQ(bridge->refresh_system_status(real_time_limit()),
            format_ime_status(false, true, true, true, true));
}

TEST_F(ImeBridgeTest, NoLineTextReachesTheLog) {
  // Captures down to trace level, then sends the secret along each way text can take: a partial,
  // an unknown type, a line that is not JSON, a commit, an extra field in an answer, and the tail
  // of an overlong line.
  testkit::LogCapture log("kestrival_input=trace");
  const std::string secret = "SECRET-口令-42";
  start();
  auto client = connect_first();
  begin_active(client, 1);
  bridge->update_partial(1, secret);
  ASSERT_EQ(client.read_line(), partial_line(1, secret));
  ASSERT_TRUE(client.send_line("{\"type\":\"" + secret + "\"}"));
  ASSERT_TRUE(client.send_line(secret));
  auto committed = commit(1, secret);
  ASSERT_EQ(client.read_line(), commit_line(1, secret));
  ASSERT_TRUE(
      client.send_line(R"({"type":"committed","session":1,"ok":true,"text":")" + secret + "\"}"));
  EXPECT_EQ(committed.recv(real_time_limit()), true);
  ASSERT_TRUE(client.send_line(std::string(max_line_bytes, 'x') + secret));
  EXPECT_TRUE(client.wait_closed());
  // The disconnection is logged as the connection ends, so the log is checked only after its
  // thread has gone.
  ASSERT_TRUE(testkit::eventually([&] { return !thread_live("ime-conn-1"); }));

  // These three lines must be present, each once. They prove that the capture was working; without
  // them the searches for the secret would also succeed on an empty log.
  EXPECT_EQ(log.lines_with("IME IPC server listening at " + socket_path().string()).size(), 1u);
  EXPECT_EQ(log.lines_with("KestrivalIME.app connected to IPC bridge (conn #1)").size(), 1u);
  EXPECT_EQ(log.lines_with("KestrivalIME.app disconnected (conn #1)").size(), 1u);
  EXPECT_TRUE(log.lines_with(secret).empty());
  // Searching for the plain ASCII start as well finds the secret where the log has cut it short or
  // escaped its other characters.
  EXPECT_TRUE(log.lines_with("SECRET").empty());
}

}  // namespace
}  // namespace kestrival::input::ime
