// The lines to one input-method connection: straight to the socket while the writer has nothing,
// behind the writer's lines otherwise. The test plays the writer: it holds the queue's end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "ime/bridge_state.hpp"
#include "ime/unix_socket.hpp"

namespace kestrival::input::ime::detail {
namespace {

// Everything the peer can read now.
std::string drain(int fd) {
  std::string got;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      got.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return got;
    }
  }
}

// Both ends of a connected pair: the bridge's and the peer's.
struct SocketPair {
  std::shared_ptr<const Fd> ours;
  Fd peer;
};

SocketPair socket_pair() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {std::make_shared<const Fd>(fds[0]), Fd(fds[1])};
}

struct LineOutTest : ::testing::Test {
  SocketPair sockets = socket_pair();
  Fd& peer = sockets.peer;
  std::optional<sync::mpsc::Sender<std::string>> writer_tx;
  sync::mpsc::Receiver<std::string> writer_rx = [this] {
    auto [tx, rx] = sync::mpsc::channel<std::string>();
    writer_tx.emplace(std::move(tx));
    return std::move(rx);
  }();
  std::shared_ptr<std::atomic<std::size_t>> backlog = std::make_shared<std::atomic<std::size_t>>(0);
  LineOut out{sockets.ours, *writer_tx, backlog};

  // The next line handed to the writer, if any.
  std::optional<std::string> handed() {
    auto got = writer_rx.try_recv();
    if (!got) return std::nullopt;
    return std::move(*got);
  }
};

TEST_F(LineOutTest, ALineTheSocketCannotTakeWholeHoldsBackTheNextOnes) {
  out.send("first");
  EXPECT_EQ(drain(peer.get()), "first\n");
  EXPECT_EQ(backlog->load(), 0u);
  EXPECT_FALSE(handed()) << "written by the sender, the writer had nothing";

  const std::string big(4 << 20, 'x');  // far beyond the socket's buffers
  out.send(big);
  const std::string head = drain(peer.get());
  ASSERT_LT(head.size(), big.size());
  EXPECT_EQ(backlog->load(), 1u);

  // The socket has room again, but the rest of the big line is still the writer's.
  out.send("second");
  EXPECT_EQ(drain(peer.get()), "") << "nothing may overtake the writer's lines";
  auto rest = handed();
  ASSERT_TRUE(rest);
  EXPECT_EQ(head + *rest, big + "\n");
  EXPECT_EQ(handed(), std::optional<std::string>("second\n"));
  EXPECT_EQ(backlog->load(), 2u);

  // Once the writer has written both, lines go straight to the socket again.
  backlog->store(0);
  out.send("third");
  EXPECT_EQ(drain(peer.get()), "third\n");
}

TEST_F(LineOutTest, QueuedLinesWaitForTheWriterAndHoldBackTheRest) {
  out.queue("welcome");
  out.send("next");
  EXPECT_EQ(drain(peer.get()), "");
  EXPECT_EQ(handed(), std::optional<std::string>("welcome\n"));
  EXPECT_EQ(handed(), std::optional<std::string>("next\n"));
  EXPECT_EQ(backlog->load(), 2u);
}

TEST_F(LineOutTest, ABrokenConnectionHandsTheLineToTheWriter) {
  peer = Fd();
  out.send("lost");
  EXPECT_EQ(handed(), std::optional<std::string>("lost\n"));
}

}  // namespace
}  // namespace kestrival::input::ime::detail
