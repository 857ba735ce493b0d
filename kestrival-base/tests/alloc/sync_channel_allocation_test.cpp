// Heap use of the channels once they have reached their working size, counted by the testkit's
// counting allocator: the engine's per-packet path sends on them for every frame.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kestrival/base/sync.hpp"
#include "kestrival/testkit/heap_counter.hpp"

namespace kestrival::sync {
namespace {

using testkit::heap::measure;

// Values that carry no heap memory of their own, so that every allocation counted is the
// channel's.
struct Frame {
  std::array<std::int16_t, 160> pcm{};
  std::uint64_t seq = 0;
};

TEST(SyncChannelAllocation, MpscAllocatesNothingOnceGrown) {
  auto [tx, rx] = mpsc::channel<Frame>();
  Context ctx(system_clock());
  for (std::uint64_t i = 0; i < 40; ++i)  // the largest backlog below
    ASSERT_TRUE(tx.send(Frame{{}, i}).has_value());
  for (std::uint64_t i = 0; i < 40; ++i)
    ASSERT_EQ(rx.recv(ctx)->seq, i);
  std::uint64_t next = 0;
  std::uint64_t seen = 0;
  const auto use = measure([&] {
    for (int round = 0; round < 200; ++round) {
      for (int i = 0; i < 1 + round % 40; ++i)
        (void)tx.send(Frame{{}, next++});
      while (auto got = rx.try_recv())
        seen += got->seq == seen ? 1 : 0;
    }
  });
  EXPECT_EQ(seen, next) << "every value, in order";
  EXPECT_EQ(use.allocations, 0u);
}

TEST(SyncChannelAllocation, BroadcastAllocatesNothingPerValue) {
  auto [tx, rx] = broadcast::channel<Frame>(16);
  auto lagging = tx.subscribe();
  std::uint64_t seen = 0;
  const auto use = measure([&] {
    for (std::uint64_t i = 0; i < 1000; ++i) {
      ASSERT_EQ(*tx.send(Frame{{}, i}), 2u);
      auto got = rx.try_recv();
      ASSERT_TRUE(got.has_value());
      seen += got->seq == i ? 1 : 0;
    }
  });
  EXPECT_EQ(seen, 1000u);
  EXPECT_EQ(use.allocations, 0u) << "the ring was allocated with the channel";
  EXPECT_EQ(lagging.try_recv().error(), (BroadcastError{BroadcastError::Kind::Lagged, 984}));
}

// What a broadcast holds is what its receivers have yet to take: values every receiver took are
// gone, however many were sent, while a receiver that lags keeps its own backlog (as far back as
// the capacity) until it takes it or goes. The engine's snapshots, each with the whole
// configuration, go through such a ring.
TEST(SyncChannelAllocation, BroadcastHoldsOnlyWhatAReceiverHasYetToTake) {
  constexpr std::size_t kValueBytes = 64 * 1024;
  const auto value = [] { return std::string(kValueBytes, 'v'); };
  auto [tx, rx] = broadcast::channel<std::string>(256);
  const std::size_t before = testkit::heap::live_bytes();
  const auto held = [&] {
    const std::size_t now = testkit::heap::live_bytes();
    return now > before ? now - before : 0;
  };

  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(tx.send(value()).has_value());
    ASSERT_TRUE(rx.try_recv().has_value());
  }
  EXPECT_LT(held(), kValueBytes) << "a receiver that keeps up leaves nothing held";

  std::optional<broadcast::Receiver<std::string>> lagging(tx.subscribe());
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(tx.send(value()).has_value());
    ASSERT_TRUE(rx.try_recv().has_value());
  }
  EXPECT_GE(held(), 10 * kValueBytes) << "the lagging receiver's backlog";
  EXPECT_LT(held(), 11 * kValueBytes);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(lagging->try_recv().has_value());
  EXPECT_LT(held(), 6 * kValueBytes);
  lagging.reset();  // a receiver that goes frees what only it still needed
  EXPECT_LT(held(), kValueBytes);
}

}  // namespace
}  // namespace kestrival::sync
