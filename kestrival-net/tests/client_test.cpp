/*
 * Drives HttpClient end to end against a scripted HTTP server on loopback. A test queues a Reply
 * or binds one to a route, calls send or stream, and then checks the Result as well as the
 * requests and connections the server counted. Failures come back as an Error whose kind tells the
 * phase: status is 0 while no head has been accepted and the reply's own status once the body is
 * being read. An expired deadline is such an Error too, while a stopped context leaves the call as
 * the exception sync::Cancelled. A reply has to be queued before the request it answers.
 */
#include "kestrival/net/client.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/net/status.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/http_server.hpp"

namespace kestrival::net {
namespace {

using namespace std::chrono_literals;
using testkit::Reply;

// gtest builds a new fixture for each test, so a stopped ctx_, a queued reply or the server's
// counts do not carry over to the next one. Within a test they do add up, which is why a table
// test that counts requests takes differences.
class ClientTest : public ::testing::Test {
 protected:
  // libcurl knows both spellings of the variable, and a lone asterisk matches every host. The
  // constructor runs ahead of the test body, so the variables are set before a test builds its
  // client.
  ClientTest() { env_.set("no_proxy", "*").set("NO_PROXY", "*"); }

  // The ASSERT macros return void and cannot be used in a function with a result, so a failed
  // build throws instead, and gtest reports that as a failure of the test. Inside, *client is an
  // lvalue, hence the explicit move out of the Result.
  static HttpClient make_client(ClientOptions options = {}) {
    auto client = HttpClient::build(std::move(options));
    if (!client) throw std::runtime_error(display(client.error()));
    return std::move(*client);
  }

  testkit::ScopedEnv env_;  // loopback requests never go through a proxy of the host
  testkit::HttpServer server_;
  sync::Context ctx_{sync::system_clock()};
};

// The expected reason follows from the status code alone: 599 has no standard phrase, so its
// reason is empty. The 401, 404 and 503 rows also show that send counts any complete reply as a
// success, whatever its status.
TEST_F(ClientTest, ScriptedRepliesGiveStatusStandardReasonHeadersAndBody) {
  struct Case {
    int status;
    std::string body;
    std::string reason;
  };
  const Case cases[] = {
      {200, "{\"text\":\"hi\"}", "OK"},
      {204, "", "No Content"},
      {401, "{\"error\":{\"message\":\"bad key\"}}", "Unauthorized"},
      {404, "missing", "Not Found"},
      {503, "later", "Service Unavailable"},
      {599, "odd", ""},
  };
  const HttpClient client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Reply reply = Reply::text(c.status, c.body);
    reply.headers = {{"X-Trace", "abc"}, {"Content-Type", "application/json"}};
    server_.enqueue(reply);
    const auto response = client.send(ctx_, Request::get(server_.url("/r")));
    ASSERT_TRUE(response) << display(response.error());
    EXPECT_EQ(response->status(), c.status);
    EXPECT_EQ(response->head.reason(), c.reason);  // the server's own "Scripted" is ignored
    // Header names are matched without regard to case: sent as X-Trace, found as x-trace.
    EXPECT_EQ(response->head.header("x-trace"), "abc");
    // The optional is compared with a plain number, so an absent length would fail here. The 204
    // row therefore expects an announced length of 0, not nullopt.
    EXPECT_EQ(response->head.content_length(), c.body.size());
    EXPECT_EQ(response->head.url, server_.url("/r"));
    EXPECT_EQ(response->body, c.body);
  }
}

TEST_F(ClientTest, GetCarriesQueryBearerAndUserAgentAsSent) {
  ClientOptions options;
  options.user_agent = "kestrival-client/0.1.0";
  const HttpClient client = make_client(options);
  server_.route("GET", "/v1/app/policy", Reply::text(200, "{}"));
  auto request = Request::get(server_.url("/v1/app/policy"))
                     .query("current", "0.1.0")
                     .query("channel", "beta 2+x~中")
                     .bearer_auth("sk-test");
  ASSERT_TRUE(client.send(ctx_, request));

  const auto requests = server_.wait_for_requests(1);
  ASSERT_EQ(requests.size(), 1u);
  const auto& got = requests[0];
  EXPECT_EQ(got.method, "GET");
  // Query values are form encoded, in the order they were added: the space turns into +, so the
  // literal + has to go out as %2B to stay distinct; ~ becomes %7E, and the Chinese character its
  // three UTF-8 bytes E4 B8 AD.
  EXPECT_EQ(got.target, "/v1/app/policy?current=0.1.0&channel=beta+2%2Bx%7E%E4%B8%AD");
  EXPECT_EQ(got.version, "HTTP/1.1");
  EXPECT_EQ(got.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(got.header("User-Agent"), "kestrival-client/0.1.0");
  EXPECT_EQ(got.header("Expect"), std::nullopt);
  EXPECT_EQ(got.body, "");
}

TEST_F(ClientTest, WithoutUserAgentOrAuthNeitherHeaderIsSent) {
  const HttpClient client = make_client();
  server_.enqueue(Reply::text(200, ""));
  ASSERT_TRUE(client.send(ctx_, Request::get(server_.url("/plain"))));
  // If the list came back empty, at(0) would throw and gtest would report a failure, where [0]
  // would read past the end.
  const auto got = server_.wait_for_requests(1).at(0);
  EXPECT_EQ(got.header("User-Agent"), std::nullopt);
  EXPECT_EQ(got.header("Authorization"), std::nullopt);
}

// The file's first bytes are given with an explicit length of 14, since a plain literal would end
// at its first NUL: RIFF is 4, the NULs 2, CR LF 2, --x 3, CR LF 2 and the last byte 1. The inner
// "\r\n--x" looks like the start of a boundary line and must still arrive as data.
TEST_F(ClientTest, MultipartBodyHoldsTheFileThenTheTextPart) {
  const HttpClient client = make_client();
  server_.enqueue(Reply::text(200, "{\"text\":\"ok\"}"));
  // Bytes a boundary or line parser could trip on.
  std::string wav("RIFF\0\0\r\n--x\r\n\xff", 14);
  wav += std::string(3000, 'a');  // beyond libcurl's default Expect: 100-continue threshold
  Form form;
  form.file("file", wav, "rec-1.wav", "audio/wav").text("model", " whisper-1 ");
  ASSERT_TRUE(client.send(
      ctx_,
      Request::post(server_.url("/v1/audio/transcriptions")).multipart(form).bearer_auth("k")));

  const auto got = server_.wait_for_requests(1).at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path(), "/v1/audio/transcriptions");
  EXPECT_EQ(got.header("Expect"), std::nullopt);
  ASSERT_TRUE(got.header("Content-Type"));
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix. The boundary after it is left open.
  EXPECT_EQ(got.header("Content-Type")->rfind("multipart/form-data; boundary=", 0), 0u);
  const auto parts = testkit::multipart_parts(got);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].filename, "rec-1.wav");
  EXPECT_EQ(parts[0].content_type, "audio/wav");
  EXPECT_EQ(parts[0].data, wav);
  EXPECT_EQ(parts[1].name, "model");
  // A text part carries no filename at all, which is different from an empty one. Its value keeps
  // the spaces at both ends.
  EXPECT_EQ(parts[1].filename, std::nullopt);
  EXPECT_EQ(parts[1].data, " whisper-1 ");
}

// The reply is a 500 on purpose: send still succeeds and hands the status over. Turning such a
// status into an Error is a separate step, error_for_status.
TEST_F(ClientTest, JsonPostSendsBodyWithItsContentType) {
  const HttpClient client = make_client();
  server_.enqueue(Reply::text(500, "ignored"));
  const std::string body = R"({"install_id":"x","app_version":"0.1.0"})";
  const auto response =
      client.send(ctx_, Request::post(server_.url("/v1/telemetry/install")).json(body));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 500);
  const auto got = server_.wait_for_requests(1).at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.body, body);
}

TEST_F(ClientTest, ChunkedBodyIsReassembledWithoutALength) {
  std::string large(5'000'000, '\0');  // several of the blocks a body without a length fills
  // The pattern repeats every 23 bytes, and 7000 leaves a remainder of 8 when divided by 23. A
  // lost, doubled or swapped chunk would thus shift the letters and show up in the comparison, not
  // just in the size.
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>('a' + i % 23);
  // Neither size divides evenly, so the last chunk is a short one: 26 bytes in threes end with 2,
  // and 5,000,000 bytes in pieces of 7000 end with 2000 after 714 full ones.
  const std::pair<std::string, std::size_t> cases[] = {{"abcdefghijklmnopqrstuvwxyz", 3},
                                                       {large, 7000}};
  const HttpClient client = make_client();
  for (const auto& [body, chunk_bytes] : cases) {
    SCOPED_TRACE(body.size());
    Reply reply = Reply::text(200, body);
    reply.framing = Reply::Framing::Chunked;
    reply.chunk_bytes = chunk_bytes;
    server_.enqueue(reply);
    const auto response = client.send(ctx_, Request::get(server_.url("/chunked")));
    ASSERT_TRUE(response) << display(response.error());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies on a failure, up to 5
    // MB each.
    EXPECT_TRUE(response->body == body);
    EXPECT_EQ(response->head.content_length(), std::nullopt);
  }
}

// One time limit gives two kinds of error, depending on how far the reply got: Timeout with status
// 0 before the head, Body with the received status after it. The text says "timed out" in both
// cases, so a reader of the message can still tell a slow body from a broken one.
TEST_F(ClientTest, TimeOutsFireBeforeTheHeadAndWhileTheBodyStalls) {
  struct Case {
    const char* name;
    std::chrono::milliseconds timeout;
    Reply reply;
    Error::Kind kind;
    int status;
  };
  Reply late = Reply::text(200, "late");
  late.delay = 10s;  // cut short when the server goes
  Reply stalled = Reply::text(200, "0123456789");
  // The server falls silent after 4 of the 10 bytes, with the connection left open, so nothing but
  // the client's own limit ends the wait.
  stalled.stall_after = 4;
  // Where the head must come first, the limit leaves it time to: a new connection's head takes
  // a few milliseconds, but more than 200 under a sanitizer on a loaded machine.
  const Case cases[] = {
      {"no head in time", 200ms, late, Error::Kind::Timeout, 0},
      {"body stalls", 2s, stalled, Error::Kind::Body, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options;
    options.timeout = c.timeout;
    const HttpClient client = make_client(options);
    server_.enqueue(c.reply);
    const auto response = client.send(ctx_, Request::get(server_.url("/slow")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, c.kind);
    EXPECT_EQ(response.error().status, c.status);
    EXPECT_NE(display(response.error()).find("timed out"), std::string::npos)
        << display(response.error());
  }
}

// Unlike the total timeout, this limit starts again whenever something arrives. The first two rows
// last longer than their limit and must succeed; the last two are silent for longer than theirs
// and must fail, with the kind again set by whether the head had come.
TEST_F(ClientTest, TheStallLimitIsTheTimeSinceAnythingOfTheReplyArrived) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    Reply reply;
    std::optional<Error::Kind> kind;  // none: the body arrives whole
    int status = 0;
    const char* reason = "";
  };
  // Each silence is shorter than the limit, the whole reply longer, and slower than a byte a
  // second: no averaged rate may end these. A body's silence has a limit the head's arrival fits
  // in also under a sanitizer on a loaded machine.
  Reply late_head_late_body = Reply::text(200, "x");
  late_head_late_body.delay = 1800ms;
  // Two silences of 1.8 s make 3.6 s, above the limit of 3 s, while each one alone stays below it.
  // The arrival of the head has to restart the count for this to pass.
  late_head_late_body.byte_interval = 1800ms;
  Reply trickle = Reply::text(200, "ab");
  // Two bytes at 1.6 s each take 3.2 s, again more than the 3 s allowed for a single silence.
  trickle.byte_interval = 1600ms;
  Reply no_head = Reply::text(200, "late");
  no_head.delay = 10s;  // cut short when the server goes
  Reply silent_body = Reply::text(200, "0123456789");
  silent_body.stall_after = 4;
  const Case cases[] = {
      {"a late head, then a late body", 3s, late_head_late_body, std::nullopt},
      {"a byte every 1.6 s", 3s, trickle, std::nullopt},
      {"silent before the head", 300ms, no_head, Error::Kind::Timeout, 0,
       "nothing received for 300 ms"},
      {"silent within the body", 2s, silent_body, Error::Kind::Body, 200,
       "nothing received for 2 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options;
    options.stall_limit = c.limit;
    const HttpClient client = make_client(options);
    server_.enqueue(c.reply);
    const auto limited = ctx_.child(30s);  // a safety net
    const auto response = client.send(limited, Request::get(server_.url("/slow")));
    if (!c.kind) {
      ASSERT_TRUE(response) << display(response.error());
      EXPECT_EQ(response->body, c.reply.body);
      continue;
    }
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, *c.kind);
    EXPECT_EQ(response.error().status, c.status);
    // Compared as a whole, so the wording of the limit counts too: 300 ms is given in
    // milliseconds, but the limit of 2 s is not written as 2000 ms.
    EXPECT_EQ(response.error().reason, c.reason);
  }
}

// Both framings let the client know that bytes are missing: with a length, 30 of 100 have come;
// with chunks, the closing chunk of size zero has not. A body framed by closing is not in the
// table, because there the end of the connection is the regular end.
TEST_F(ClientTest, CutBodyIsAnErrorNotASuccess) {
  struct Case {
    const char* name;
    Reply::Framing framing;
  };
  const Case cases[] = {
      {"content length", Reply::Framing::ContentLength},
      {"chunked", Reply::Framing::Chunked},
  };
  const HttpClient client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = Reply::text(200, std::string(100, 'x'));
    reply.framing = c.framing;
    reply.chunk_bytes = 10;
    reply.cut_after = 30;
    server_.enqueue(reply);
    const auto response = client.send(ctx_, Request::get(server_.url("/cut")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, Error::Kind::Body);
    EXPECT_EQ(response.error().status, 200);
    EXPECT_NE(display(response.error()).find(server_.url("/cut")), std::string::npos);
  }
}

// Three failures at successive depths, each with its own kind: a connection that opens but brings
// no reply is Send, a port nobody listens on is Connect, and an address that cannot be parsed is
// InvalidUrl.
TEST_F(ClientTest, FailuresBeforeAnyReply) {
  const HttpClient client = make_client();
  Reply hang_up;
  hang_up.hang_up = true;
  server_.enqueue(hang_up);
  const auto hung_up = client.send(ctx_, Request::get(server_.url("/hang")));
  ASSERT_FALSE(hung_up);
  EXPECT_EQ(hung_up.error().kind, Error::Kind::Send);

  std::string closed_url;
  {
    // This server exists just to obtain a port. It is destroyed at the end of the block, before
    // the request goes out, so the connection is refused.
    testkit::HttpServer gone;
    closed_url = gone.url("/x");
  }
  const auto refused = client.send(ctx_, Request::get(closed_url));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::Connect);
  EXPECT_EQ(display(refused.error()).rfind("error connecting for url (" + closed_url + "): ", 0),
            0u);

  // The bracket of the IPv6 address is not closed, so there is no host to connect to.
  const auto malformed = client.send(ctx_, Request::get("http://[::1"));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind, Error::Kind::InvalidUrl);
}

// Each head is broken in a different place, yet all of them must map to the same kind and the same
// start of the message. Callers can then treat "the peer does not speak HTTP" as one case, apart
// from a lost connection.
TEST_F(ClientTest, RepliesThatBreakHttpAreMalformedResponses) {
  struct Case {
    const char* name;
    std::string head;
  };
  const Case cases[] = {
      {"status without a code", "HTTP/1.1 abc\r\nContent-Length: 0\r\n\r\n"},
      {"no HTTP at all", "garbage here\r\n\r\n"},
      {"code of four digits", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"},
      {"unknown version", "HTTP/3.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"header line without a colon", "HTTP/1.1 200 OK\r\nno colon\r\nContent-Length: 0\r\n\r\n"},
  };
  const HttpClient client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    // The raw head takes the place of the one the server would generate, so the faulty line
    // reaches the client exactly as typed.
    reply.raw_head = c.head;
    server_.enqueue(reply);
    const auto response = client.send(ctx_, Request::get(server_.url("/odd")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, Error::Kind::Malformed) << display(response.error());
    const std::string prefix = "malformed response for url (" + server_.url("/odd") + "): ";
    EXPECT_EQ(display(response.error()).rfind(prefix, 0), 0u) << display(response.error());
  }
}

// Header lines are not body bytes, so max_body_bytes cannot end these replies; a separate bound on
// the sum of the header lines does. It covers trailers as well, where the head is already accepted
// and the error is therefore Body with status 200.
TEST_F(ClientTest, HeaderLinesWithoutEndAreCutOffEvenWithABodyLimit) {
  struct Case {
    const char* name;
    std::string head;
    std::string body;  // sent as given, followed by header lines without end
    Error::Kind kind;
    int status;
  };
  const Case cases[] = {
      {"head", "HTTP/1.1 200 OK\r\n", "", Error::Kind::Malformed, 0},
      {"chunked trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       "5\r\nhello\r\n0\r\n", Error::Kind::Body, 200},
  };
  const HttpClient client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = Reply::text(200, c.body);
    reply.raw_head = c.head;
    // Each filler line is 112 bytes, far below the limit for a single line, so it is their total
    // that must trip the bound. The trailer row has 5 body bytes before them, well within the 1024
    // allowed.
    reply.endless = "X-Filler: " + std::string(100, 'f') + "\r\n";
    server_.enqueue(reply);
    const auto limited = ctx_.child(10s);  // a safety net: the bound ends it long before
    const auto response =
        client.send(limited, Request::get(server_.url("/endless")).max_body_bytes(1024));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, c.kind) << display(response.error());
    EXPECT_EQ(response.error().status, c.status);
    EXPECT_NE(display(response.error()).find("header lines exceed"), std::string::npos)
        << display(response.error());
  }
}

// This bound is on one line, not on the sum: 102400 bytes is 100 * 1024. Lines of 150,000 fail and
// one of 90,000 passes, so long lines as such are accepted. An overlong status line is reported in
// the same words as a header line, while a trailer line has its own text and, coming after the
// head, the kind Body.
TEST_F(ClientTest, HeaderAndTrailerLinesPastLibcurlsLineLimitAreMalformed) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    std::optional<Error::Kind> kind;  // none: success
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"a header line of 150 KB",
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(150'000, 'h') + "\r\nContent-Length: 2\r\n\r\n",
       "ok", Error::Kind::Malformed, 0, "a header line of the reply is longer than 102400 bytes"},
      {"a trailer line of 150 KB", chunked,
       "2\r\nok\r\n0\r\nX-Big: " + std::string(150'000, 't') + "\r\n\r\n", Error::Kind::Body, 200,
       "a trailer line of the reply is longer than 102400 bytes"},
      {"a status line of 150 KB",
       "HTTP/1.1 200 " + std::string(150'000, 's') + "\r\nContent-Length: 2\r\n\r\n", "ok",
       Error::Kind::Malformed, 0, "a header line of the reply is longer than 102400 bytes"},
      {"a header line of 90 KB",
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(90'000, 'h') + "\r\nContent-Length: 2\r\n\r\n",
       "ok", std::nullopt, 200, ""},
  };
  const HttpClient client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = Reply::text(200, c.body);
    reply.raw_head = c.head;
    server_.enqueue(reply);
    const auto response = client.send(ctx_, Request::get(server_.url("/long")));
    if (!c.kind) {
      ASSERT_TRUE(response) << display(response.error());
      EXPECT_EQ(response->body, "ok");
      continue;
    }
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, *c.kind) << display(response.error());
    EXPECT_EQ(response.error().status, c.status);
    EXPECT_EQ(response.error().reason, c.text);
  }
}

// A reply whose body never ends and comes as fast as the loopback carries it.
Reply endless_body() {
  Reply reply = Reply::text(200, "");
  // Framing by close announces no length, so a client cannot refuse the body on the strength of
  // its head and has to count what arrives.
  reply.framing = Reply::Framing::Close;
  reply.endless = std::string(64 * 1024, 'e');
  return reply;
}

// A request that names no limit is still bounded by kDefaultSendBodyLimit, and the error carries
// the limit that was applied.
TEST_F(ClientTest, SendWithoutALimitStopsAtTheDefaultLimit) {
  const HttpClient client = make_client();
  server_.enqueue(endless_body());
  const auto limited = ctx_.child(30s);  // a safety net: the limit ends it long before
  const auto response = client.send(limited, Request::get(server_.url("/flood")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, Error::Kind::TooLarge) << display(response.error());
  EXPECT_EQ(response.error().limit, kDefaultSendBodyLimit);

  // A caller that expects more raises the limit.
  Reply large = Reply::text(200, std::string(kDefaultSendBodyLimit + 1, 'l'));
  server_.enqueue(large);
  // One byte more than the default would fail without the call to max_body_bytes. The request's
  // own limit replaces the default, upwards too, and is not capped by it.
  const auto raised = client.send(
      ctx_, Request::get(server_.url("/large")).max_body_bytes(kDefaultSendBodyLimit + 1));
  ASSERT_TRUE(raised) << display(raised.error());
  EXPECT_EQ(raised->body.size(), kDefaultSendBodyLimit + 1);
}

// The stop comes from within the chunk callback, on the thread that runs the transfer. Data keeps
// arriving at full speed, so a check made only when the connection is idle might not happen for a
// long time; the context has to be looked at before each delivery.
TEST_F(ClientTest, StopIsSeenAtTheNextChunkOfABodyThatKeepsComing) {
  const HttpClient client = make_client();
  server_.enqueue(endless_body());
  std::size_t chunks_after_stop = 0;
  BodySink sink;
  sink.on_chunk = [&](std::span<const char>, const Progress& progress) {
    if (ctx_.stopped()) {
      ++chunks_after_stop;
    } else if (progress.received >= (1u << 20)) {
      ctx_.stop();  // the body is now flowing at full speed
    }
    // Returns true even after the stop: false would end the call as Aborted, and the test could
    // not tell a refusal by the sink from a cancelled context.
    return true;
  };
  EXPECT_THROW((void)client.stream(ctx_, Request::get(server_.url("/flood")), sink),
               sync::Cancelled);
  EXPECT_EQ(chunks_after_stop, 0u);
}

TEST_F(ClientTest, RefusedProtocolsAreNeverFetched) {
  // The ftp address points at the test server's own port, so an attempt to fetch it would show up
  // in the server's connection count.
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/f";
  struct Case {
    const char* name;
    std::string url;
    // A redirect row expects 1, because its first hop is plain HTTP and is fetched; the refusal
    // concerns the target.
    std::size_t requests;  // what reached the server
  };
  server_.route("GET", "/to-ftp", Reply::redirect(302, ftp));
  server_.route("GET", "/to-file", Reply::redirect(301, "file:///etc/passwd"));
  const Case cases[] = {
      {"file", "file:///etc/passwd", 0},
      {"ftp", ftp, 0},
      {"redirect to ftp", server_.url("/to-ftp"), 1},
      {"redirect to file", server_.url("/to-file"), 1},
  };
  const HttpClient client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server_.requests().size();
    const std::size_t connections_before = server_.connections();
    bool delivered = false;
    BodySink sink;
    // The assignment sets the flag and is also the callback's result, true. The flag must stay
    // false in the redirect rows too: the head of a 301 or 302 that is being followed is not
    // passed to the sink.
    sink.on_head = [&](const ResponseHead&) { return delivered = true; };
    sink.on_chunk = [&](std::span<const char>, const Progress&) { return delivered = true; };
    const auto head = client.stream(ctx_, Request::get(c.url), sink);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, Error::Kind::UnsupportedProtocol) << display(head.error());
    EXPECT_FALSE(delivered);
    EXPECT_EQ(server_.requests().size() - before, c.requests);
    // Checked for the rows that must not connect at all. The redirect rows do need a connection,
    // new or reused.
    if (c.requests == 0) {
      EXPECT_EQ(server_.connections(), connections_before);
    }
  }
}

// /old needs one hop and fits into the limit of 3; /loop points to itself and exceeds whatever
// limit is set. After a followed redirect, head.url is the final address and not the one
// requested.
TEST_F(ClientTest, RedirectsAreFollowedUpToTheLimit) {
  server_.route("GET", "/old", Reply::redirect(302, "/new"));
  server_.route("GET", "/new", Reply::text(200, "moved here"));
  server_.route("GET", "/loop", Reply::redirect(307, "/loop"));
  ClientOptions options;
  options.max_redirects = 3;
  const HttpClient client = make_client(options);

  const auto moved = client.send(ctx_, Request::get(server_.url("/old")));
  ASSERT_TRUE(moved) << display(moved.error());
  EXPECT_EQ(moved->status(), 200);
  EXPECT_EQ(moved->head.url, server_.url("/new"));
  EXPECT_EQ(moved->body, "moved here");

  const auto looping = client.send(ctx_, Request::get(server_.url("/loop")));
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().kind, Error::Kind::Redirect);
}

// With a limit of 0 the 302 is not handed back as a response but fails as Redirect. The single
// request on the server shows that the target was not fetched.
TEST_F(ClientTest, ARedirectBeyondALimitOfNoneIsARedirectFailure) {
  server_.route("GET", "/old", Reply::redirect(302, "/new"));
  ClientOptions options;
  options.max_redirects = 0;
  const HttpClient client = make_client(options);
  const auto moved = client.send(ctx_, Request::get(server_.url("/old")));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, Error::Kind::Redirect) << display(moved.error());
  EXPECT_EQ(server_.requests().size(), 1u);
}

// Three things a header line cannot hold: a line break in the token, which would begin a second
// header; a space in a name; and a NUL in a value, built with an explicit length to keep it. They
// are checked before connecting, hence the count of 0 connections at the end.
TEST_F(ClientTest, HeadersThatWouldSplitTheRequestAreRefusedUnsent) {
  const HttpClient client = make_client();
  const Request requests[] = {
      Request::get(server_.url("/")).bearer_auth("key\r\nX-Injected: 1"),
      Request::get(server_.url("/")).header("Bad Name", "v"),
      Request::get(server_.url("/")).header("X-Value", std::string("a\0b", 3)),
  };
  for (const auto& request : requests) {
    const auto response = client.send(ctx_, request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, Error::Kind::InvalidRequest);
    EXPECT_EQ(display(response.error()).find("key"), std::string::npos);  // no secret in the text
  }
  EXPECT_EQ(server_.connections(), 0u);
}

// The user agent belongs to the client, not to a request, so it is checked once in build and fails
// with Build instead of InvalidRequest.
TEST_F(ClientTest, UserAgentWithControlCharacterFailsTheBuild) {
  ClientOptions options;
  options.user_agent = "agent\r\nX: y";
  const auto client = HttpClient::build(options);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, Error::Kind::Build);
}

// A connection count of 1 after three requests shows that a finished transfer gives its connection
// back for the next one.
TEST_F(ClientTest, SequentialRequestsReuseTheConnection) {
  const HttpClient client = make_client();
  server_.route("GET", "/again", Reply::text(200, "x"));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(client.send(ctx_, Request::get(server_.url("/again"))));
  EXPECT_EQ(server_.connections(), 1u);
}

TEST_F(ClientTest, OneClientServesManyThreadsAtOnce) {
  const HttpClient client = make_client();
  server_.route("GET", "/shared", Reply::text(200, "same"));
  // Sized up front, so the elements do not move while threads hold references to them, and each
  // thread writes to its own slot. A slot stays empty until its answer is there.
  std::vector<std::optional<Result<Response, Error>>> results(8);
  {
    // The jthreads join when the vector is destroyed at the end of the block. The loop below
    // therefore reads the results after the last thread has finished, without a lock.
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back(
          [&] { result.emplace(client.send(ctx_, Request::get(server_.url("/shared")))); });
    }
  }
  for (const auto& result : results) {
    // The first operand asks whether the thread stored anything, the second whether the request
    // succeeded.
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->body, "same");
  }
}

// The range is 400 to 599 inclusive: 399 and 600, just outside, pass, and so does a 304.
TEST(ErrorForStatus, FailsOnClientAndServerErrorsOnly) {
  struct Case {
    int status;
    bool fails;
  };
  const Case cases[] = {{200, false}, {204, false}, {304, false}, {399, false},
                        {400, true},  {404, true},  {599, true},  {600, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const ResponseHead head{c.status, {}, "http://h/p"};
    const auto result = error_for_status(head);
    EXPECT_EQ(!result, c.fails);
  }
  EXPECT_EQ(display(status_error({404, {}, "http://h/p"})),
            "HTTP status 404 Not Found for url (http://h/p)");
}

// Collects what a stream delivers.
struct Recorder {
  std::optional<ResponseHead> head;
  std::string body;
  std::vector<Progress> progress;
  // What on_head returns; false ends the transfer after the head.
  bool read_body = true;

  // The callbacks keep a pointer to this Recorder, so it has to stay in place until the stream
  // call has returned. Chunks are copied, as a span is merely a view of bytes owned elsewhere.
  BodySink sink() {
    BodySink sink;
    sink.on_head = [this](const ResponseHead& h) {
      head = h;
      return read_body;
    };
    sink.on_chunk = [this](std::span<const char> chunk, const Progress& p) {
      body.append(chunk.data(), chunk.size());
      progress.push_back(p);
      return true;
    };
    return sink;
  }
};

// A total is reported only where the head announces a length; with the other two framings the body
// must arrive complete all the same.
TEST_F(ClientTest, StreamReportsProgressAgainstTheAnnouncedLength) {
  struct Case {
    const char* name;
    Reply::Framing framing;
    std::optional<std::uint64_t> total;
  };
  const Case cases[] = {
      {"content length", Reply::Framing::ContentLength, 200000},
      {"chunked", Reply::Framing::Chunked, std::nullopt},
      {"until close", Reply::Framing::Close, std::nullopt},
  };
  std::string payload;
  for (int i = 0; i < 200000; ++i)
    payload += static_cast<char>('a' + i % 26);
  const HttpClient client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = Reply::text(200, payload);
    reply.framing = c.framing;
    reply.chunk_bytes = 7000;
    server_.enqueue(reply);
    Recorder recorder;
    const auto head =
        client.stream(ctx_, Request::get(server_.url("/model.tar.bz2")), recorder.sink());
    ASSERT_TRUE(head) << display(head.error());
    ASSERT_TRUE(recorder.head);
    EXPECT_EQ(recorder.head->status, 200);
    EXPECT_EQ(recorder.body, payload);
    ASSERT_FALSE(recorder.progress.empty());
    std::uint64_t previous = 0;
    for (const auto& p : recorder.progress) {
      // Starting from 0, strict growth also rules out a callback without new bytes. Together with
      // the last value being the payload's size, it shows that received is a running sum, not the
      // size of one chunk.
      EXPECT_GT(p.received, previous);
      EXPECT_EQ(p.total, c.total);
      previous = p.received;
    }
    EXPECT_EQ(previous, payload.size());
  }
}

// A false from on_head is a normal way to finish: the call succeeds and returns the head, and no
// chunk is delivered. A caller can thus look at the status first and skip the body of an error
// page.
TEST_F(ClientTest, HeadComesFirstAndMayEndTheTransferBeforeTheBody) {
  const HttpClient client = make_client();
  server_.enqueue(Reply::text(404, std::string(50000, 'n')));
  Recorder recorder;
  recorder.read_body = false;
  const auto head = client.stream(ctx_, Request::get(server_.url("/missing")), recorder.sink());
  ASSERT_TRUE(head) << display(head.error());
  EXPECT_EQ(head->status, 404);
  EXPECT_EQ(status_text(head->status), "404 Not Found");
  EXPECT_TRUE(recorder.progress.empty());

  server_.enqueue(Reply::text(204, ""));
  Recorder empty;
  ASSERT_TRUE(client.stream(ctx_, Request::get(server_.url("/empty")), empty.sink()));
  ASSERT_TRUE(empty.head);  // also told when there is no body at all
  EXPECT_EQ(empty.head->status, 204);
}

// Refusing a chunk is a failure, in contrast to refusing the body at the head, since part of it
// has been taken by then. The sink sets no on_head, so that callback is optional.
TEST_F(ClientTest, SinkThatRefusesAChunkAbortsTheTransfer) {
  const HttpClient client = make_client();
  server_.enqueue(Reply::text(200, "payload"));
  BodySink sink;
  sink.on_chunk = [](std::span<const char>, const Progress&) { return false; };
  const auto head = client.stream(ctx_, Request::get(server_.url("/a")), sink);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, Error::Kind::Aborted);
}

// Chunked framing hides the length, so the limit has to be found by counting. In pieces of 1000,
// eight chunks make 8000 and the ninth brings 192 bytes, which is just allowed, or 193, which is
// one too many.
TEST_F(ClientTest, ByteLimitAllowsExactlyTheLimit) {
  struct Case {
    std::size_t body_bytes;
    bool passes;
  };
  const Case cases[] = {{8192, true}, {8193, false}, {0, true}};
  const HttpClient client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body_bytes);
    Reply reply = Reply::text(200, std::string(c.body_bytes, 'p'));
    reply.framing = Reply::Framing::Chunked;
    reply.chunk_bytes = 1000;
    server_.enqueue(reply);
    const auto response =
        client.send(ctx_, Request::get(server_.url("/driver.pkg")).max_body_bytes(8192));
    ASSERT_EQ(response.has_value(), c.passes);
    if (c.passes) {
      EXPECT_EQ(response->body.size(), c.body_bytes);
    } else {
      EXPECT_EQ(response.error().kind, Error::Kind::TooLarge);
      EXPECT_EQ(display(response.error()), "response body larger than 8192 bytes for url (" +
                                               server_.url("/driver.pkg") + ")");
    }
  }
}

// The server goes silent after 100 of 1000 bytes, so the cancel cannot rely on a further chunk to
// be noticed.
TEST_F(ClientTest, StoppedContextCancelsAStalledDownload) {
  const HttpClient client = make_client();
  Reply reply = Reply::text(200, std::string(1000, 'd'));
  reply.stall_after = 100;
  server_.enqueue(reply);
  BodySink sink;
  sink.on_chunk = [&](std::span<const char>, const Progress&) {
    ctx_.stop();  // as a user's cancel arriving mid-download
    return true;
  };
  EXPECT_THROW((void)client.stream(ctx_, Request::get(server_.url("/fw.bin")), sink),
               sync::Cancelled);
}

TEST_F(ClientTest, StopFromAnotherThreadEndsAWaitingRequest) {
  const HttpClient client = make_client();
  Reply reply = Reply::text(200, "never");
  reply.delay = 30s;  // cut short when the server goes
  server_.enqueue(reply);
  // Stops only once the server has the request, so the client is then waiting for a head that is
  // 30 s away. The thread is joined at the end of the test body, while server_ and ctx_ still
  // exist.
  std::jthread stopper([&] {
    server_.wait_for_requests(1);
    ctx_.stop();
  });
  EXPECT_THROW((void)client.send(ctx_, Request::get(server_.url("/wait"))), sync::Cancelled);
}

// The manual clock moves by advance alone, so the deadline passes without real waiting. Advancing
// by exactly the 1 s allowed is enough: a deadline that has just been reached counts as expired.
// Expiry gives an Error and a stop throws, and in neither case is a connection opened.
TEST_F(ClientTest, StoppedOrExpiredContextSendsNothing) {
  const HttpClient client = make_client();
  sync::ManualClock clock;
  const sync::Context root(clock);
  const auto expiring = root.child(1s);
  clock.advance(1s);
  const auto expired = client.send(expiring, Request::get(server_.url("/late")));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind, Error::Kind::Timeout);

  root.stop();
  EXPECT_THROW((void)client.send(root, Request::get(server_.url("/stopped"))), sync::Cancelled);
  EXPECT_EQ(server_.connections(), 0u);
}

TEST_F(ClientTest, ExceptionFromTheSinkLeavesTheCall) {
  const HttpClient client = make_client();
  server_.enqueue(Reply::text(200, "x"));
  BodySink sink;
  // The body only throws, so its return type would be deduced as void; the explicit bool makes it
  // fit the callback.
  sink.on_head = [](const ResponseHead&) -> bool { throw std::runtime_error("disk full"); };
  EXPECT_THROW((void)client.stream(ctx_, Request::get(server_.url("/x")), sink),
               std::runtime_error);
  // The pooled handles are usable again.
  server_.enqueue(Reply::text(200, "y"));
  // Goes through the same client as the call that threw: an exception must not leave state behind
  // that spoils a later request.
  const auto again = client.send(ctx_, Request::get(server_.url("/y")));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "y");
}

}  // namespace
}  // namespace kestrival::net
