/*
 * Checks how gather_audio folds the commands waiting behind an Audio into one, and how ChunkPool
 * recycles the sample buffers this frees. Each gathering test hands over a first Audio, a callback
 * that yields the waiting commands one by one, and a pool. The result has two parts: `now`, the
 * command to handle at once, and `pending`, one that was taken from the queue but could not be
 * merged. No engine or worker thread runs here, so the outcome depends only on the order of the
 * queue.
 */
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "engine/stream/stream_worker_gather.hpp"

namespace kestrival::core::engine {
namespace {

StreamCmd audio(std::uint64_t session, std::vector<std::int16_t> pcm) {
  return StreamCmd::Audio{std::move(pcm), session};
}
// Only the session and the tail vary; the other values are fixed, so an expected Finish differs
// from the queued one just in the samples put before its tail.
StreamCmd finish(std::uint64_t session, std::vector<std::int16_t> tail) {
  return StreamCmd::Finish{
      std::move(tail),   "kestrival-a.wav", "/r/kestrival-a.wav", 9, session, 1.5,
      Trigger::Dictation};
}
StreamCmd cancel(std::uint64_t session) {
  return StreamCmd::Cancel{session};
}
StreamCmd start(std::uint64_t session) {
  return StreamCmd::Start{{}, session, Trigger::Dictation, false};
}

TEST(StreamGather, Table) {
  struct Case {
    const char* name;
    std::vector<StreamCmd> waiting;  // behind Audio(5, {1, 2})
    std::optional<StreamCmd> now;
    std::optional<StreamCmd> pending;
    // Counts what was never taken. The command that cuts in has already left the queue, so it
    // shows up in `pending` and not here: with cancel(4) and start(6) waiting, cancel(4) is
    // pending and 1 is left.
    std::size_t left_waiting;
  };
  const Case cases[] = {
      {"nothing waiting: one push", {}, audio(5, {1, 2}), std::nullopt, 0},
      {"chunks of one session become one push",
       {audio(5, {3}), audio(5, {4, 5})},
       audio(5, {1, 2, 3, 4, 5}),
       std::nullopt,
       0},
      {"audio, audio, finish: one finish with every chunk in front of its tail",
       {audio(5, {3}), finish(5, {7, 8})},
       finish(5, {1, 2, 3, 7, 8}),
       std::nullopt,
       0},
      {"a finish without a tail of its own", {finish(5, {})}, finish(5, {1, 2}), std::nullopt, 0},
      {"audio then cancel: the samples go", {audio(5, {3}), cancel(5)}, cancel(5), std::nullopt, 0},
      {"the next session's start cuts in", {cancel(4), start(6)}, std::nullopt, cancel(4), 1},
      {"a start of the same number cuts in", {start(5), audio(5, {9})}, std::nullopt, start(5), 1},
      {"audio of session 5, then a start of 6",
       {start(6), audio(6, {9})},
       std::nullopt,
       start(6),
       1},
      {"another session's audio", {audio(7, {9})}, std::nullopt, audio(7, {9}), 0},
      {"gathering stops at the finish",
       {finish(5, {}), start(6)},
       finish(5, {1, 2}),
       std::nullopt,
       1},
  };
  for (const Case& c : cases) {
    std::deque<StreamCmd> queue(c.waiting.begin(), c.waiting.end());
    ChunkPool chunks;
    Gathered got = gather_audio(
        StreamCmd::Audio{{1, 2}, 5},
        [&]() -> std::optional<StreamCmd> {
          // An empty optional tells gather_audio that nothing more is waiting, which ends the
          // gathering without blocking.
          if (queue.empty()) return std::nullopt;
          StreamCmd next = std::move(queue.front());
          queue.pop_front();
          return next;
        },
        chunks);
    EXPECT_EQ(got.now, c.now) << c.name;
    EXPECT_EQ(got.pending, c.pending) << c.name;
    // Catches a gathering that takes too much: after the Finish of session 5, the start of 6 must
    // still be queued.
    EXPECT_EQ(queue.size(), c.left_waiting) << c.name;
  }
}

// A chunk appended to the first one's samples, and the tail a Finish had before the gathered
// samples took its place, hand their buffers back to the pool.
TEST(StreamGather, AppendedBuffersGoBackToThePool) {
  ChunkPool chunks;
  auto full = [&](std::int16_t value) {
    std::vector<std::int16_t> buffer = chunks.take();
    buffer.assign(kChunkSamples, value);
    return buffer;
  };
  std::deque<StreamCmd> queue;
  queue.push_back(audio(5, full(2)));
  queue.push_back(finish(5, full(3)));
  Gathered got = gather_audio(
      StreamCmd::Audio{full(1), 5},
      [&]() -> std::optional<StreamCmd> {
        if (queue.empty()) return std::nullopt;
        StreamCmd next = std::move(queue.front());
        queue.pop_front();
        return next;
      },
      chunks);
  ASSERT_TRUE(got.now);
  const auto& tail = std::get<StreamCmd::Finish>(got.now->value).tail;
  // The chunks lie in order of arrival: the 1s first, the 2s from kChunkSamples on, and the
  // Finish's own 3s last.
  ASSERT_EQ(tail.size(), 3 * kChunkSamples);
  EXPECT_EQ(tail[kChunkSamples], 2);
  EXPECT_EQ(tail[2 * kChunkSamples], 3);
  // Three buffers went in and the merged tail occupies one, so two come back.
  EXPECT_EQ(chunks.kept(), 2u);

  // Samples dropped with a Cancel, or when another session cuts in, leave their buffer behind.
  const StreamCmd cutting_in[] = {cancel(5), start(6), audio(7, {1})};
  for (const StreamCmd& next : cutting_in) {
    // A new pool for each round, so that the count below comes from this gathering alone; full()
    // draws from the other pool.
    ChunkPool dropped;
    // Handed out once by the exchange below; the next call finds nothing waiting.
    std::optional<StreamCmd> queued(next);
    Gathered cut = gather_audio(
        StreamCmd::Audio{full(1), 5}, [&] { return std::exchange(queued, std::nullopt); }, dropped);
    EXPECT_EQ(dropped.kept(), 1u) << "before a command of session " << next.session();
    EXPECT_FALSE(cut.now && std::holds_alternative<StreamCmd::Audio>(cut.now->value));
  }
}

// The pool gives back what it was given, emptied, keeps at most kKept, and frees buffers too
// small for a chunk.
TEST(ChunkPool, KeepsChunkSizedBuffersUpToItsLimit) {
  ChunkPool chunks;
  std::vector<std::int16_t> fresh = chunks.take();
  EXPECT_TRUE(fresh.empty());
  EXPECT_GE(fresh.capacity(), kChunkSamples);
  fresh.assign(kChunkSamples, 7);
  // Moving a vector keeps its storage, so the same address after the next take proves that the
  // buffer was reused.
  const std::int16_t* data = fresh.data();
  chunks.give_back(std::move(fresh));
  ASSERT_EQ(chunks.kept(), 1u);
  std::vector<std::int16_t> again = chunks.take();
  EXPECT_EQ(again.data(), data);
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(chunks.kept(), 0u);

  chunks.give_back(std::vector<std::int16_t>(10, 1));
  EXPECT_EQ(chunks.kept(), 0u) << "too small for a chunk";
  // The pool is empty here, so the last two buffers exceed the limit.
  for (std::size_t i = 0; i < ChunkPool::kKept + 2; ++i)
    chunks.give_back(std::vector<std::int16_t>(kChunkSamples, 1));
  EXPECT_EQ(chunks.kept(), ChunkPool::kKept);
}

}  // namespace
}  // namespace kestrival::core::engine
