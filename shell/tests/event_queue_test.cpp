// The queue of a page's event stream: under its capacity everything goes out in order; when full,
// superseded frames make room and the last of each event stays.
#include "lib/event_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrival::shell {
namespace {

struct Pushed {
  std::string event;
  std::string frame;
};

std::string sent(std::size_t capacity, const std::vector<Pushed>& pushed) {
  EventQueue queue(capacity);
  for (const auto& p : pushed)
    queue.push(p.event, p.frame);
  return queue.take_all();
}

TEST(EventQueue, AFullQueueDropsTheOldestSupersededFrameAndKeepsTheLastOfEachEvent) {
  struct Case {
    const char* what;
    std::size_t capacity;
    std::vector<Pushed> pushed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"within capacity, all in order", 3, {{"a", "a1"}, {"b", "b1"}, {"a", "a2"}}, "a1b1a2"},
      // An upload's flood after the snapshot that started it: progress makes room for progress.
      {"a flood keeps the one snapshot before it",
       3,
       {{"snapshot", "s1"},
        {"progress", "p1"},
        {"progress", "p2"},
        {"progress", "p3"},
        {"progress", "p4"}},
       "s1p3p4"},
      {"the incoming frame supersedes the oldest of its event",
       2,
       {{"snapshot", "s1"}, {"progress", "p1"}, {"snapshot", "s2"}},
       "p1s2"},
      {"the oldest superseded frame goes, not a newer one",
       3,
       {{"hud", "h1"}, {"snapshot", "s1"}, {"hud", "h2"}, {"snapshot", "s2"}},
       "s1h2s2"},
      {"with each the last of its event, the oldest goes",
       2,
       {{"a", "a1"}, {"b", "b1"}, {"c", "c1"}},
       "b1c1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sent(c.capacity, c.pushed), c.expected) << c.what;
}

TEST(EventQueue, TakingEmptiesTheQueue) {
  EventQueue queue(4);
  EXPECT_TRUE(queue.empty());
  queue.push("a", "a1");
  EXPECT_FALSE(queue.empty());
  EXPECT_EQ(queue.take_all(), "a1");
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.take_all(), "");
}

}  // namespace
}  // namespace kestrival::shell
