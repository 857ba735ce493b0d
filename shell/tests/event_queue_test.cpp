// The queue of a page's event stream: within its bounds everything goes out in order; beyond
// them a frame whose state a later one carries makes room first, then the oldest event, and the
// last frame of each state always stays.
#include "events/event_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kestrival::shell {
namespace {

struct Pushed {
  std::optional<std::string> state;  // none: an event
  std::string frame;
};

std::string sent(EventQueue::Bounds bounds, const std::vector<Pushed>& pushed) {
  EventQueue queue(bounds);
  for (const auto& p : pushed)
    queue.push(p.state, p.frame);
  return queue.take_all();
}

TEST(EventQueue, AFullQueueDropsASupersededStateThenTheOldestEventAndKeepsTheLastOfEachState) {
  struct Case {
    const char* what;
    EventQueue::Bounds bounds;
    std::vector<Pushed> pushed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"within the bounds, all in order",
       {.frames = 3, .bytes = 100},
       {{"a", "a1"}, {"b", "b1"}, {"a", "a2"}},
       "a1b1a2"},
      // An upload's flood after the snapshot that started it: progress makes room for progress.
      {"a flood keeps the one snapshot before it",
       {.frames = 3, .bytes = 100},
       {{"snapshot", "s1"},
        {"progress", "p1"},
        {"progress", "p2"},
        {"progress", "p3"},
        {"progress", "p4"}},
       "s1p3p4"},
      {"the incoming frame supersedes the oldest of its state",
       {.frames = 2, .bytes = 100},
       {{"snapshot", "s1"}, {"progress", "p1"}, {"snapshot", "s2"}},
       "p1s2"},
      {"the oldest superseded frame goes, not a newer one",
       {.frames = 3, .bytes = 100},
       {{"hud", "h1"}, {"snapshot", "s1"}, {"hud", "h2"}, {"snapshot", "s2"}},
       "s1h2s2"},
      {"an event outlives the states superseded after it",
       {.frames = 3, .bytes = 100},
       {{std::nullopt, "e1"}, {"s", "s1"}, {"s", "s2"}, {"s", "s3"}},
       "e1s2s3"},
      {"an event is not replaced by a later one of its name: only the oldest event is lost",
       {.frames = 2, .bytes = 100},
       {{"a", "a1"}, {std::nullopt, "e1"}, {std::nullopt, "e2"}, {"b", "b1"}},
       "a1b1"},
      {"with every frame the last of its state, none goes",
       {.frames = 2, .bytes = 100},
       {{"a", "a1"}, {"b", "b1"}, {"c", "c1"}},
       "a1b1c1"},
      {"the bytes bound makes room as the frames bound does",
       {.frames = 10, .bytes = 6},
       {{"x", "aaa"}, {"x", "bbb"}, {"x", "ccc"}},
       "bbbccc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sent(c.bounds, c.pushed), c.expected) << c.what;
}

TEST(EventQueue, TakingEmptiesTheQueue) {
  EventQueue queue({.frames = 4, .bytes = 100});
  EXPECT_TRUE(queue.empty());
  queue.push("a", "a1");
  EXPECT_FALSE(queue.empty());
  EXPECT_EQ(queue.bytes(), 2U);
  EXPECT_EQ(queue.take_all(), "a1");
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.bytes(), 0U);
  EXPECT_EQ(queue.take_all(), "");
}

// What a page draws from the frames it reads: one frame a line, "<what> <argument>".
struct Shown {
  std::set<std::string> held;  // the mouse's buttons
  int snapshot = -1;
  int hud = -1;
  int errors = 0;

  void read(const std::string& frames) {
    std::istringstream lines(frames);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string what;
      std::string argument;
      words >> what >> argument;
      if (what == "press") held.insert(argument);
      if (what == "release") held.erase(argument);
      if (what == "snapshot") snapshot = std::stoi(argument);
      if (what == "hud") hud = std::stoi(argument);
      if (what == "error") ++errors;
    }
  }
};

// The frames as the host queues them: a button's press or release carries that button's state,
// motion and wheel steps say what happened, a snapshot carries the whole configuration.
Pushed press(const std::string& channel) {
  return {"button " + channel, "press " + channel + "\n"};
}
Pushed release(const std::string& channel) {
  return {"button " + channel, "release " + channel + "\n"};
}
Pushed motion() {
  return {std::nullopt, "motion 3,-1\n"};
}
Pushed wheel() {
  return {std::nullopt, "wheel -1\n"};
}
Pushed error(int n) {
  return {std::nullopt, "error " + std::to_string(n) + "\n"};
}
Pushed hud(int n) {
  return {"hud", "hud " + std::to_string(n) + "\n"};
}
// 1,500 macros' configuration: about 253 KB in every snapshot.
Pushed snapshot(int n) {
  return {"snapshot", "snapshot " + std::to_string(n) + " " + std::string(253 * 1024, 'c') + "\n"};
}

std::vector<Pushed> repeated(int times, const std::vector<std::function<Pushed()>>& make) {
  std::vector<Pushed> out;
  for (int i = 0; i < times; ++i)
    for (const auto& m : make)
      out.push_back(m());
  return out;
}

TEST(EventQueue, APageThatReadsSlowlyOrNotAtAllEndsOnTheStateItWasSentWithinTheBounds) {
  struct Case {
    const char* what;
    std::vector<std::vector<Pushed>> flood;  // pushed in this order
    // Pushes between the page's reads, the first right after the first push; 0: only at the end.
    int read_every;
    std::set<std::string> held;
    int snapshot = -1;
    int hud = -1;
    int errors = 0;
  };
  const auto storm = [](int snapshots, int error_every) {
    std::vector<Pushed> out;
    for (int i = 0; i < snapshots; ++i) {
      out.push_back(snapshot(i));
      out.push_back(hud(i));
      if (error_every && i % error_every == 0) out.push_back(error(i));
    }
    return out;
  };
  const std::vector<Case> cases = {
      {"a release amid motion and wheel steps, read slowly",
       {{press("left")},
        repeated(3000, {motion, wheel}),
        {release("left")},
        repeated(3000, {motion, wheel})},
       2500,
       {}},
      {"a release amid motion and wheel steps, not read",
       {{press("left")},
        repeated(3000, {motion, wheel}),
        {release("left")},
        repeated(3000, {motion, wheel})},
       0,
       {}},
      {"a button held all through the flood, not read",
       {{press("right")}, repeated(5000, {motion})},
       0,
       {"right"}},
      {"presses and releases of several buttons amid wheel steps, read slowly",
       {{press("left"), press("right")},
        repeated(2000, {wheel}),
        {release("left"), press("sw3")},
        repeated(2000, {wheel, motion}),
        {press("middle"), release("sw3")},
        repeated(2000, {motion})},
       1500,
       {"right", "middle"}},
      {"a snapshot storm of a large configuration, not read", {storm(400, 0)}, 0, {}, 399, 399},
      {"a snapshot storm with errors amid it, read slowly",
       {storm(400, 40)},
       100,
       {},
       399,
       399,
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EventQueue queue(page_queue_bounds);
    Shown shown;
    std::size_t most_bytes = 0;
    int pushes = 0;
    for (const auto& part : c.flood) {
      for (const auto& p : part) {
        queue.push(p.state, p.frame);
        most_bytes = std::max(most_bytes, queue.bytes());
        if (c.read_every && pushes++ % c.read_every == 0) shown.read(queue.take_all());
      }
    }
    shown.read(queue.take_all());
    EXPECT_EQ(shown.held, c.held);
    EXPECT_EQ(shown.snapshot, c.snapshot);
    EXPECT_EQ(shown.hud, c.hud);
    EXPECT_EQ(shown.errors, c.errors);
    EXPECT_LE(most_bytes, page_queue_bounds.bytes);
  }
}

}  // namespace
}  // namespace kestrival::shell
