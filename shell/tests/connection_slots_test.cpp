#include "hosts/connection_slots.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

namespace kestrival::shell {
namespace {

using namespace std::chrono_literals;

// A held connection as its slot sees it: what has come of its head, and how long ago it was taken.
struct Held {
  bool began = false;         // bytes of its head have come and its thread has read them
  bool bytes_unread = false;  // bytes have come that its thread has yet to read
  bool reading = false;       // its thread is reading or parsing what came, not waiting for more
  bool head_read = false;
  std::chrono::milliseconds age{0};
};

// Which connection of a full host gives way to a newcomer, if any. The connections are taken in
// the order listed.
TEST(ConnectionSlots, AFullHostMakesRoomOnlyWithAConnectionThatMayGiveWay) {
  const struct {
    const char* what;
    std::vector<Held> held;
    bool newcomer_began;
    std::optional<std::size_t> gives_way;
  } cases[] = {
      {"a silent one gives way to a silent newcomer, the oldest first",
       {{.age = 5ms}, {.age = 3ms}},
       false,
       0},
      {"a silent one gives way to a begun newcomer at once", {{.age = 5ms}}, true, 0},
      {"a begun head gives way to a begun newcomer", {{.began = true, .age = 5ms}}, true, 0},
      {"a begun head keeps its slot against a silent newcomer",
       {{.began = true, .age = 5ms}},
       false,
       std::nullopt},
      {"a head unfinished past its patience gives way to a silent newcomer",
       {{.began = true, .age = 1500ms}},
       false,
       0},
      {"a head on its way to its thread keeps its slot, however old",
       {{.began = true, .bytes_unread = true, .age = 2000ms}},
       true,
       std::nullopt},
      {"a head its thread is reading keeps its slot, however old",
       {{.began = true, .reading = true, .age = 2000ms}},
       true,
       std::nullopt},
      {"a head that has been read keeps its slot",
       {{.began = true, .head_read = true}},
       true,
       std::nullopt},
      {"the oldest of those that may give way goes",
       {{.began = true, .bytes_unread = true, .age = 2000ms},
        {.began = true, .age = 5ms},
        {.age = 3ms}},
       true,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto now = ConnectionSlots::Clock::now();
    ConnectionSlots slots;
    std::vector<std::pair<int, int>> pairs;  // the host's end, the peer's
    for (const auto& held : c.held) {
      int ends[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
      pairs.emplace_back(ends[0], ends[1]);
      if (held.bytes_unread) {
        ASSERT_EQ(::write(ends[1], "G", 1), 1);
      }
      slots.take(ends[0], held.began, now - held.age);
      if (held.began && !held.reading) slots.waiting(ends[0], true);
      if (held.head_read) slots.head_done(ends[0]);
    }
    EXPECT_EQ(slots.make_room(c.held.size(), c.newcomer_began, 1000ms, now),
              c.gives_way.has_value());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      char byte = 0;
      // The one that gave way was shut down: its peer reads the end.
      const bool shut = ::recv(pairs[i].second, &byte, 1, MSG_DONTWAIT) == 0;
      EXPECT_EQ(shut, c.gives_way == i) << "connection " << i;
      ::close(pairs[i].first);
      ::close(pairs[i].second);
    }
  }
}

}  // namespace
}  // namespace kestrival::shell
