// Heap use of HttpClient::send while a body without an announced length streams in, counted by
// the testkit's counting allocator. A binary of its own, so that no other test runs under it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/net/client.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/heap_counter.hpp"
#include "kestrival/testkit/http_server.hpp"

namespace kestrival::net {
namespace {

using namespace std::chrono_literals;
using testkit::Reply;

class SendBodyAllocation : public ::testing::Test {
 protected:
  SendBodyAllocation() { env_.set("no_proxy", "*").set("NO_PROXY", "*"); }

  testkit::ScopedEnv env_;  // loopback requests never go through a proxy of the host
  testkit::HttpServer server_;
  sync::Context ctx_{sync::system_clock()};
};

TEST_F(SendBodyAllocation, ABodyWithoutALengthHoldsLittleMoreThanTheLimitBeforeItStops) {
  constexpr std::uint64_t limit = 8u << 20;
  // Pieces of sizes that put no buffer at a power of two.
  Reply chunked = Reply::text(200, "");
  chunked.raw_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  chunked.endless = "bb8\r\n" + std::string(3000, 'c') + "\r\n";
  Reply closing = Reply::text(200, "");
  closing.framing = Reply::Framing::Close;
  closing.endless = std::string(5000, 'e');
  const std::pair<const char*, Reply> cases[] = {{"chunked", chunked},
                                                 {"ended by closing", closing}};
  auto client = HttpClient::build();
  ASSERT_TRUE(client);
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    server_.enqueue(reply);
    std::optional<Result<Response, Error>> response;
    const auto limited = ctx_.child(30s);  // a safety net: the limit ends it long before
    const auto use = testkit::heap::measure([&] {
      response.emplace(
          client->send(limited, Request::get(server_.url("/flood")).max_body_bytes(limit)));
    });
    ASSERT_FALSE(*response);
    EXPECT_EQ(response->error().kind, Error::Kind::TooLarge) << display(response->error());
    EXPECT_LE(use.peak_bytes, limit + limit / 4);
  }
}

}  // namespace
}  // namespace kestrival::net
