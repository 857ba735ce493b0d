#include "kestrival/testkit/http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/net/client.hpp"
#include "kestrival/testkit/env.hpp"

namespace kestrival::testkit {
namespace {

class HttpServerTest : public ::testing::Test {
 protected:
  HttpServerTest() { env_.set("no_proxy", "*").set("NO_PROXY", "*"); }

  net::Response get(const std::string& path) {
    auto response = client_.send(ctx_, net::Request::get(server_.url(path)));
    if (!response) throw std::runtime_error(net::display(response.error()));
    return *response;
  }

  ScopedEnv env_;
  HttpServer server_;
  sync::Context ctx_{sync::system_clock()};
  net::HttpClient client_ = std::move(*net::HttpClient::build());
};

TEST_F(HttpServerTest, RoutesComeFirstThenTheQueueThenNotFound) {
  server_.route("GET", "/a", Reply::text(200, "A"));
  server_.enqueue(Reply::text(201, "q1"));
  server_.enqueue(Reply::text(202, "q2"));
  struct Case {
    const char* path;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"/a?x=1", 200, "A"},
      {"/b", 201, "q1"},
      {"/a", 200, "A"},
      {"/c", 202, "q2"},
      {"/d", 404, "no scripted reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = get(c.path);
    EXPECT_EQ(response.status(), c.status);
    EXPECT_EQ(response.body, c.body);
  }
  server_.route("GET", "/a", Reply::text(200, "A2"));
  EXPECT_EQ(get("/a").body, "A2");
  server_.enqueue(Reply::text(203, "posted"));
  const auto posted = client_.send(ctx_, net::Request::post(server_.url("/a")).json("{}"));
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body, "posted");  // the route is for GET only
}

TEST_F(HttpServerTest, RecordsEachRequestAsReceived) {
  server_.enqueue(Reply::text(200, ""));
  ASSERT_TRUE(client_.send(ctx_, net::Request::post(server_.url("/p/q?x=1&y=%20"))
                                     .header("X-Mixed-Case", "Value")
                                     .json("[1,2]")));
  const auto requests = server_.wait_for_requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path(), "/p/q");
  EXPECT_EQ(requests[0].query(), "x=1&y=%20");
  EXPECT_EQ(requests[0].header("x-mixed-case"), "Value");
  EXPECT_EQ(requests[0].body, "[1,2]");
  EXPECT_TRUE(multipart_parts(requests[0]).empty());  // not a form
}

TEST_F(HttpServerTest, StalledBodyFinishesOnceReleased) {
  Reply reply = Reply::text(200, "first-second");
  reply.stall_after = 6;
  server_.enqueue(reply);
  std::jthread releaser([&] {
    server_.wait_for_requests(1);
    server_.release_stalled();  // also holds for a stall reached after this call
  });
  EXPECT_EQ(get("/stall").body, "first-second");
}

TEST_F(HttpServerTest, CloseFramingEndsTheBodyWithTheConnection) {
  Reply reply = Reply::text(200, "until close");
  reply.framing = Reply::Framing::Close;
  server_.enqueue(reply);
  server_.enqueue(Reply::text(200, "next"));
  const auto first = get("/one");
  EXPECT_EQ(first.body, "until close");
  EXPECT_EQ(first.head.header("Content-Length"), std::nullopt);
  EXPECT_EQ(get("/two").body, "next");
  EXPECT_EQ(server_.connections(), 2u);
}

// The client's receive buffer, kept small so that what the socket buffers take of an unread reply
// is mostly the server's send buffer.
constexpr int kIdleReceiveBuffer = 64 * 1024;

// A body larger than the socket buffers take: the server's send buffer grows up to the system's
// limit (the last figure of tcp_wmem). Copied a few times on its way out, so no larger than that:
// a sanitizer build copies slowly.
std::size_t body_past_the_socket_buffers() {
  std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t least = 0, initial = 0, most = 0;
  if (!(limits >> least >> initial >> most)) most = std::size_t{16} << 20;
  return 2 * most + 4 * kIdleReceiveBuffer;
}

// A connected client that asks for a body larger than the socket buffers and then reads nothing.
int idle_client_of(const HttpServer& server) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kIdleReceiveBuffer, sizeof kIdleReceiveBuffer),
            0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string_view request = "GET /big HTTP/1.1\r\nHost: test\r\n\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  return fd;
}

// The server stops also while a reply is blocked on a client that does not read. The client is
// closed only after the check, which then lets a stuck server end, so a fault fails the test
// instead of hanging it.
TEST(HttpServerShutdown, EndsWhileAClientReadsNothing) {
  auto server = std::make_unique<HttpServer>();
  server->route("GET", "/big", Reply::text(200, std::string(body_past_the_socket_buffers(), 'x')));
  const int client = idle_client_of(*server);
  ASSERT_EQ(server->wait_for_requests(1).size(), 1u);
  pollfd reply_arrives{client, POLLIN, 0};
  ASSERT_EQ(::poll(&reply_arrives, 1, 10000), 1) << "the server is sending";

  std::promise<void> stopped;
  std::thread stopper([&] {
    server.reset();
    stopped.set_value();
  });
  EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ::close(client);
  stopper.join();
}

// No server started afterwards, as those of tests running in parallel are, can take the port.
TEST(UnusedLoopbackUrl, KeepsItsPortFromOtherServersAndIsRefused) {
  ScopedEnv env;
  env.set("no_proxy", "*").set("NO_PROXY", "*");
  const std::string url = unused_loopback_url("/x");
  const std::string origin = "http://127.0.0.1:";
  ASSERT_TRUE(url.starts_with(origin) && url.ends_with("/x")) << url;
  const int port = std::stoi(url.substr(origin.size()));  // stops at the "/"

  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  ::close(other);

  const sync::Context ctx{sync::system_clock()};
  const auto client = net::HttpClient::build();
  ASSERT_TRUE(client);
  const auto response = client->send(ctx, net::Request::get(url));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, net::Error::Kind::Connect);
}

TEST(MultipartParts, MalformedBodiesGiveNoParts) {
  struct Case {
    const char* name;
    const char* content_type;
    const char* body;
    std::size_t parts;
  };
  const Case cases[] = {
      {"well formed", "multipart/form-data; boundary=XY",
       "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XY--\r\n", 1},
      {"quoted boundary", "multipart/form-data; boundary=\"XY\"",
       "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XY--\r\n", 1},
      {"no closing delimiter", "multipart/form-data; boundary=XY",
       "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1", 0},
      {"no boundary", "multipart/form-data", "--XY\r\n\r\n1\r\n--XY--", 0},
      {"other type", "text/plain; boundary=XY", "--XY\r\n\r\n1\r\n--XY--", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedRequest request;
    request.headers = {{"Content-Type", c.content_type}};
    request.body = c.body;
    const auto parts = multipart_parts(request);
    ASSERT_EQ(parts.size(), c.parts);
    if (c.parts == 1) {
      EXPECT_EQ(parts[0].name, "a");
      EXPECT_EQ(parts[0].data, "1");
    }
  }
}

}  // namespace
}  // namespace kestrival::testkit
