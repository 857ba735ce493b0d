/*
 * Checks how the head of an HTTP request is read and which requests are let in, on plain strings
 * without a socket. parse_head gives a request or nothing for a malformed head; refusal then
 * weighs that request against the kind of access, the host and the token, and gives a reason or
 * nothing when it may pass. The two lean on each other: repeated guard headers are stopped while
 * parsing, so the later check has a single value of each to compare.
 */
#include "hosts/http_request.hpp"

#include <gtest/gtest.h>

namespace kestrival::shell::http {
namespace {

constexpr std::string_view host = "127.0.0.1:4242";
constexpr std::string_view token = "0123456789abcdef";

TEST(HttpRequest, ReadsTheHead) {
  // The head ends without the blank line that closes it on the wire.
  auto request = parse_head(
      "POST /__kestrival/events?label=hud&x=a%20b HTTP/1.1\r\nHost: 127.0.0.1:4242\r\n"
      "X-Kestrival-Token:  abc \r\nAccept: a\r\naccept: b");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->path, "/__kestrival/events");
  EXPECT_EQ(request->query_value("label"), "hud");
  // Percent escapes are decoded: "a%20b" is read as "a b".
  EXPECT_EQ(request->query_value("x"), "a b");
  EXPECT_EQ(request->query_value("none"), std::nullopt);
  // Names are looked up in lower case however they were sent, and the blanks around a value are
  // dropped: "  abc " gives "abc".
  EXPECT_EQ(*request->header("x-kestrival-token"), "abc");
  // Ordinary headers may repeat; their values are joined in order. The guard headers in the next
  // test may not.
  EXPECT_EQ(*request->header("accept"), "a, b");
}

TEST(HttpRequest, MalformedHeadsAndRepeatedGuardsAreRefused) {
  // The first six heads have one fault of form each: no version, a target without its slash,
  // another protocol, no colon, an empty name, a blank within a name. The last three repeat Host,
  // Origin or the token, twice in another case, as names are matched without regard to it.
  const char* const heads[] = {
      "GET /\r\nHost: a",
      "GET index.html HTTP/1.1",
      "GET / SPDY/3",
      "GET / HTTP/1.1\r\nNoColon",
      "GET / HTTP/1.1\r\n: empty",
      "GET / HTTP/1.1\r\nBad Name: x",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:4242\r\nHost: evil",
      "GET / HTTP/1.1\r\nOrigin: a\r\norigin: b",
      "GET / HTTP/1.1\r\nX-Kestrival-Token: a\r\nx-kestrival-token: b",
  };
  for (auto head : heads) {
    SCOPED_TRACE(head);
    EXPECT_FALSE(parse_head(head).has_value());
  }
}

TEST(HttpRequest, HostOriginAndTokenChecks) {
  // An empty refusal means that the request is let in.
  struct Case {
    const char* name;
    Access access;
    const char* headers;
    std::optional<std::string> refusal;
  };
  // A page needs the right Host and may lack an Origin, but a foreign one is refused. Invoke needs
  // Host, Origin and token, and tells a missing origin from a wrong one. Events need no origin but
  // do need the token. The near misses call for whole-value comparison: ports 42420 and 424
  // against 4242, and tokens of 10 and 17 characters against 16.
  const Case cases[] = {
      {"page with its own host", Access::Page, "Host: 127.0.0.1:4242", std::nullopt},
      {"page from a rebound name", Access::Page, "Host: evil.example:4242", "wrong host"},
      {"page without a host", Access::Page, "Accept: */*", "wrong host"},
      {"page with another port", Access::Page, "Host: 127.0.0.1:4243", "wrong host"},
      {"page named localhost", Access::Page, "Host: localhost:4242", "wrong host"},
      {"page asked from another site", Access::Page,
       "Host: 127.0.0.1:4242\r\nOrigin: http://evil.example", "wrong origin"},
      {"invoke with all three", Access::Invoke,
       "Host: 127.0.0.1:4242\r\nOrigin: http://127.0.0.1:4242\r\nX-Kestrival-Token: "
       "0123456789abcdef",
       std::nullopt},
      {"invoke without origin", Access::Invoke,
       "Host: 127.0.0.1:4242\r\nX-Kestrival-Token: 0123456789abcdef", "no origin"},
      {"invoke from another site", Access::Invoke,
       "Host: 127.0.0.1:4242\r\nOrigin: http://evil.example\r\nX-Kestrival-Token: "
       "0123456789abcdef",
       "wrong origin"},
      {"invoke from the same address over https", Access::Invoke,
       "Host: 127.0.0.1:4242\r\nOrigin: https://127.0.0.1:4242\r\nX-Kestrival-Token: "
       "0123456789abcdef",
       "wrong origin"},
      {"invoke from a port with one digit more", Access::Invoke,
       "Host: 127.0.0.1:4242\r\nOrigin: http://127.0.0.1:42420\r\nX-Kestrival-Token: "
       "0123456789abcdef",
       "wrong origin"},
      {"invoke from a port cut short", Access::Invoke,
       "Host: 127.0.0.1:4242\r\nOrigin: http://127.0.0.1:424\r\nX-Kestrival-Token: "
       "0123456789abcdef",
       "wrong origin"},
      {"invoke with a null origin", Access::Invoke,
       "Host: 127.0.0.1:4242\r\nOrigin: null\r\nX-Kestrival-Token: 0123456789abcdef",
       "wrong origin"},
      {"invoke without token", Access::Invoke,
       "Host: 127.0.0.1:4242\r\nOrigin: http://127.0.0.1:4242", "wrong token"},
      {"invoke with a prefix of the token", Access::Invoke,
       "Host: 127.0.0.1:4242\r\nOrigin: http://127.0.0.1:4242\r\nX-Kestrival-Token: 0123456789",
       "wrong token"},
      {"invoke with the token and more", Access::Invoke,
       "Host: 127.0.0.1:4242\r\nOrigin: http://127.0.0.1:4242\r\nX-Kestrival-Token: "
       "0123456789abcdef0",
       "wrong token"},
      {"events without origin, as a browser sends them", Access::Events,
       "Host: 127.0.0.1:4242\r\nX-Kestrival-Token: 0123456789abcdef", std::nullopt},
      {"events without token", Access::Events, "Host: 127.0.0.1:4242", "wrong token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request line is the same for all cases, so the outcome depends on the headers and the
    // access passed in.
    auto request = parse_head(std::string("GET / HTTP/1.1\r\n") + c.headers);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(refusal(*request, c.access, host, token), c.refusal);
  }
}

}  // namespace
}  // namespace kestrival::shell::http
