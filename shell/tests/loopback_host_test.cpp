#include "kestrival/shell/loopback_host.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "kestrival/testkit/connection_churn.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/log_capture.hpp"
#include "kestrival/testkit/tcp_client.hpp"
#include "kestrival/testkit/threads.hpp"
#include "test_dispatcher.hpp"

namespace kestrival::shell {
namespace {

using testing_support::TestDispatcher;

class MapAssets final : public AssetSource {
 public:
  std::optional<ServedAsset> lookup(std::string_view path) const override {
    auto found = files.find(std::string(path.substr(0, path.find('?'))));
    if (found == files.end()) return std::nullopt;
    return ServedAsset{{found->second.second.begin(), found->second.second.end()},
                       found->second.first};
  }
  std::map<std::string, std::pair<std::string, std::string>> files = {
      {"/index.html",
       {"text/html", "<!doctype html><html><HEAD><script type=module src=/a.js></script></HEAD>"}},
      {"/a.js", {"text/javascript", "console.log(1)"}},
  };
};

class LoopbackHostTest : public testing::Test {
 protected:
  LoopbackHostTest() { restart({}); }
  void restart(LoopbackLimits limits) {
    host.reset();
    auto started = LoopbackHost::start(assets, dispatcher, 0, limits);
    EXPECT_TRUE(started.has_value()) << started.error();
    host = std::move(*started);
  }
  // Runs the host's main loop on this thread while `client` runs on another.
  void with_client(const std::function<void()>& client) {
    std::thread other([&] {
      client();
      host->exit(0);
    });
    EXPECT_EQ(host->run(), 0);
    other.join();
  }
  std::string request(std::string_view method, std::string_view target, std::string headers,
                      std::string_view body = {}) {
    return testkit::tcp_exchange(
        host->port(), fmt::format("{} {} HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}", method,
                                  target, headers, body.size(), body));
  }
  std::string own_host() { return fmt::format("Host: 127.0.0.1:{}\r\n", host->port()); }
  std::string own_origin() { return fmt::format("Origin: {}\r\n", host->origin()); }
  std::string token_header() { return "X-Kestrival-Token: " + host->token() + "\r\n"; }
  static std::string body_of(const std::string& reply) {
    const auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
  }

  MapAssets assets;
  sync::MainThread main_thread_stand_in;  // the dispatcher only asks whether it is on it
  TestDispatcher dispatcher{main_thread_stand_in};
  std::unique_ptr<LoopbackHost> host;
};

TEST_F(LoopbackHostTest, TheTokenIsLongRandomAndInThePageUrls) {
  EXPECT_EQ(host->token().size(), 64U);
  auto other = LoopbackHost::start(assets, dispatcher);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE((*other)->token(), host->token());
  EXPECT_EQ(host->page_url("main"), host->origin() + "/index.html?token=" + host->token());
  EXPECT_EQ(host->page_url("hud"),
            host->origin() + "/index.html?token=" + host->token() + "&label=hud#/hud");
}

TEST_F(LoopbackHostTest, InvokeAnswersTheEnvelopeOnlyWithTokenHostAndOrigin) {
  struct Case {
    const char* name;
    std::function<std::string()> headers;
    const char* status;
    const char* body;
  };
  const Case cases[] = {
      {"all three", [&] { return own_host() + own_origin() + token_header(); }, "200",
       R"({"ok":true,"value":{"x":"一"}})"},
      {"no token", [&] { return own_host() + own_origin(); }, "403", "wrong token"},
      {"another token", [&] { return own_host() + own_origin() + "X-Kestrival-Token: 00\r\n"; },
       "403", "wrong token"},
      {"a rebound host name",
       [&] {
         return fmt::format("Host: evil.example:{}\r\n", host->port()) + own_origin() +
                token_header();
       },
       "403", "wrong host"},
      {"another site's page",
       [&] { return own_host() + "Origin: http://evil.example\r\n" + token_header(); }, "403",
       "wrong origin"},
      {"no origin", [&] { return own_host() + token_header(); }, "403", "no origin"},
  };
  with_client([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto reply = request("POST", "/__kestrival/invoke", c.headers(),
                                 R"({"cmd":"echo","args":{"x":"一"}})");
      EXPECT_TRUE(reply.starts_with(std::string("HTTP/1.1 ") + c.status)) << reply;
      EXPECT_EQ(body_of(reply), c.body);
    }
  });
}

TEST_F(LoopbackHostTest, BodiesAnswerFromTheirConnectionWithoutTheMainLoop) {
  // No main loop runs: a body's answer goes out from the thread that read its request.
  const auto headers = own_host() + own_origin() + token_header();
  EXPECT_EQ(body_of(request("POST", "/__kestrival/invoke", headers,
                            R"({"cmd":"echo","args":{"x":"一"}})")),
            R"({"ok":true,"value":{"x":"一"}})");
}

TEST_F(LoopbackHostTest, ARequestIsReadWhicheverPiecesItsBytesComeIn) {
  const std::string body = R"({"cmd":"echo","args":{"x":"一"}})";
  const std::string whole =
      fmt::format("POST /__kestrival/invoke HTTP/1.1\r\n{}{}{}Content-Length: {}\r\n\r\n{}",
                  own_host(), own_origin(), token_header(), body.size(), body);
  const std::size_t head = whole.size() - body.size();
  // Where the request is cut into the pieces sent one after another.
  const std::vector<std::vector<std::size_t>> cuts = {
      {}, {head}, {head + 5}, {10, head - 2, head + 1}, {head - 1, whole.size() - 1}};
  for (const auto& at : cuts) {
    SCOPED_TRACE(testing::PrintToString(at));
    auto client = testkit::TcpClient::connect(host->port());
    ASSERT_TRUE(client);
    std::size_t from = 0;
    for (std::size_t cut : at) {
      ASSERT_TRUE(client->send(std::string_view(whole).substr(from, cut - from)));
      from = cut;
    }
    ASSERT_TRUE(client->send(std::string_view(whole).substr(from)));
    EXPECT_EQ(body_of(client->read_all()), R"({"ok":true,"value":{"x":"一"}})");
  }
}

TEST_F(LoopbackHostTest, BodiesThatBlockLeaveTheHostAnswering) {
  const auto headers = own_host() + own_origin() + token_header();
  std::atomic<int> answered = 0;
  std::vector<std::thread> holders;
  for (int i = 0; i < 3; ++i)
    holders.emplace_back([&] {
      const auto reply = request("POST", "/__kestrival/invoke", headers, R"({"cmd":"hold"})");
      answered += body_of(reply) == R"({"ok":true,"value":null})";
    });
  ASSERT_TRUE(testkit::eventually([&] { return dispatcher.holding() == 3; }))
      << "three blocking bodies run at once";
  EXPECT_EQ(body_of(request("POST", "/__kestrival/invoke", headers, R"({"cmd":"echo"})")),
            R"({"ok":true,"value":{}})");
  dispatcher.release();
  for (auto& holder : holders)
    holder.join();
  EXPECT_EQ(answered, 3);
}

TEST_F(LoopbackHostTest, RejectionsAndTheCallingWindow) {
  with_client([&] {
    const auto headers = own_host() + own_origin() + token_header();
    EXPECT_EQ(body_of(request("POST", "/__kestrival/invoke", headers, R"({"cmd":"nope"})")),
              R"({"ok":false,"error":"Command nope not found"})");
    EXPECT_EQ(
        body_of(request("POST", "/__kestrival/invoke", headers + "X-Kestrival-Window: hud\r\n",
                        R"({"cmd":"refuse","args":{"text":"失败"}})")),
        R"({"ok":false,"error":"失败"})");
    EXPECT_EQ(dispatcher.last_window(), "hud");
    EXPECT_TRUE(request("GET", "/__kestrival/invoke", headers).starts_with("HTTP/1.1 405"));
    EXPECT_TRUE(request("POST", "/index.html", own_host()).starts_with("HTTP/1.1 405"));
  });
}

TEST_F(LoopbackHostTest, PagesGetTheBridgeFirstAndThePolicy) {
  with_client([&] {
    const auto page = request("GET", "/index.html?token=x", own_host());
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'self'; img-src 'self' data: blob:; "
                        "style-src 'self'\r\n"),
              std::string::npos);
    EXPECT_EQ(body_of(page),
              "<!doctype html><html><HEAD><script src=\"/__kestrival/bridge.js\"></script><script "
              "type=module src=/a.js></script></HEAD>");
    const auto script = request("GET", "/__kestrival/bridge.js", own_host());
    EXPECT_NE(script.find("Content-Type: text/javascript"), std::string::npos);
    EXPECT_NE(script.find("window.__KESTRIVAL__ = Object.freeze"), std::string::npos);
    EXPECT_EQ(script.find(host->token()), std::string::npos) << "the script holds no secret";
    EXPECT_EQ(body_of(request("GET", "/a.js", own_host())), "console.log(1)");
    EXPECT_TRUE(request("GET", "/missing", own_host()).starts_with("HTTP/1.1 404"));
    EXPECT_TRUE(
        request("GET", "/index.html", "Host: evil.example\r\n").starts_with("HTTP/1.1 403"));
  });
}

TEST_F(LoopbackHostTest, EventsReachTheirWindowsStream) {
  with_client([&] {
    auto main_stream = testkit::TcpClient::connect(host->port());
    auto hud_stream = testkit::TcpClient::connect(host->port());
    ASSERT_TRUE(main_stream && hud_stream);
    ASSERT_TRUE(main_stream->send(fmt::format(
        "GET /__kestrival/events?label=main HTTP/1.1\r\n{}{}\r\n", own_host(), token_header())));
    ASSERT_TRUE(hud_stream->send(fmt::format(
        "GET /__kestrival/events?label=hud HTTP/1.1\r\n{}{}\r\n", own_host(), token_header())));
    auto opened = [](std::string_view r) { return r.find(": open\n\n") != std::string_view::npos; };
    ASSERT_TRUE(opened(main_stream->read_until(opened)));
    ASSERT_TRUE(opened(hud_stream->read_until(opened)));
    host->emitter().emit_to("main", "kestrival:snapshot", *json::parse(R"({"a":1})"));
    host->emitter().emit_all("kestrival:hud", *json::parse(R"({"text":"你好"})"));
    auto two = [](std::string_view r) { return r.find("kestrival:hud") != std::string_view::npos; };
    EXPECT_EQ(main_stream->read_until(two),
              "event: kestrival:snapshot\ndata: {\"a\":1}\n\nevent: kestrival:hud\ndata: "
              "{\"text\":\"你好\"}\n\n");
    EXPECT_EQ(hud_stream->read_until(two), "event: kestrival:hud\ndata: {\"text\":\"你好\"}\n\n");
    EXPECT_TRUE(
        request("GET", "/__kestrival/events?label=main", own_host()).starts_with("HTTP/1.1 403"));
  });
}

// A page that has gone closes its stream: the host lets the stream go at once, not at its next
// write (an event or the keep-alive, 15 s away), and the slot takes the page's next call. 50
// streams, every slot of the host taken by them at a time.
TEST_F(LoopbackHostTest, AStreamWhosePageHasGoneGivesItsSlotBackAtOnce) {
  constexpr std::size_t slots = 8;
  restart({.connections = slots, .token_only = 0});
  const std::string events = fmt::format("GET /__kestrival/events?label=main HTTP/1.1\r\n{}{}\r\n",
                                         own_host(), token_header());
  const std::string_view echo = R"({"cmd":"echo","args":{"x":1}})";
  const auto opened = [](std::string_view r) { return r.find(": open\n\n") != r.npos; };
  for (std::size_t done = 0; done < 50; done += slots) {
    std::vector<testkit::TcpClient> streams;
    for (std::size_t i = 0; i < std::min(slots, 50 - done); ++i) {
      auto stream = testkit::TcpClient::connect(host->port());
      ASSERT_TRUE(stream && stream->send(events));
      ASSERT_TRUE(opened(stream->read_until(opened)));
      streams.push_back(std::move(*stream));
    }
    for (auto& stream : streams)
      stream.finish_sending();
    // The host's close of each: its slot is free before the close.
    for (auto& stream : streams)
      EXPECT_EQ(stream.read_all(), "") << "the host kept a stream whose page has gone";
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(body_of(request("POST", "/__kestrival/invoke",
                                own_host() + own_origin() + token_header(), echo)),
                R"({"ok":true,"value":{"x":1}})")
          << "call " << i << " after " << done + streams.size() << " streams";
  }
}

}  // namespace
}  // namespace kestrival::shell

namespace kestrival::shell {
namespace {

// No native window: the two windows are state on one screen.
TEST_F(LoopbackHostTest, MainIsShownHudHiddenOnOneScreenAndBothKeepTheirState) {
  Windows& windows = host->windows();
  EXPECT_EQ(windows.is_visible(main_window), true);
  EXPECT_EQ(windows.is_visible(hud_window), false);
  ASSERT_TRUE(windows.show(hud_window));
  ASSERT_TRUE(windows.hide(main_window));
  EXPECT_EQ(windows.is_visible(hud_window), true);
  EXPECT_EQ(windows.is_visible(main_window), false);
  ASSERT_TRUE(windows.set_position(hud_window, {634, 708}));
  EXPECT_EQ(windows.position(hud_window), (Point{634, 708}));
  EXPECT_EQ(windows.position(main_window), (Point{0, 0}));

  const Monitor screen{"loopback", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0};
  EXPECT_EQ(windows.current_monitor(hud_window).value(), screen);
  EXPECT_EQ(windows.primary_monitor().value(), screen);
  EXPECT_EQ(windows.available_monitors().value(), std::vector<Monitor>{screen});
  EXPECT_TRUE(windows.cursor_position().has_value());
}

TEST_F(LoopbackHostTest, TheFileDialogAnswersWhatItWasToldLast) {
  with_client([&] {
    const auto headers = own_host() + own_origin() + token_header();
    const std::string pick = R"({"kind":"pick_file","options":{"title":"固件"}})";
    EXPECT_EQ(body_of(request("POST", "/__kestrival/invoke", headers, pick)),
              R"({"ok":true,"value":null})");
    host->answer_pick_file("/tmp/固件 1.bin");
    EXPECT_EQ(body_of(request("POST", "/__kestrival/invoke", headers, pick)),
              R"({"ok":true,"value":"/tmp/固件 1.bin"})");
    EXPECT_EQ(body_of(request("POST", "/__kestrival/invoke", headers, pick)),
              R"({"ok":true,"value":"/tmp/固件 1.bin"})");
    host->answer_pick_file(std::nullopt);
    EXPECT_EQ(body_of(request("POST", "/__kestrival/invoke", headers, pick)),
              R"({"ok":true,"value":null})");
  });
}

}  // namespace
}  // namespace kestrival::shell

namespace kestrival::shell {
namespace {

// A command still running when the loop ends never answers: the host's stop closes its
// connection and returns without it; the late answer goes nowhere.
TEST_F(LoopbackHostTest, StoppingWaitsForNoCommandThatNeverAnswers) {
  std::optional<testkit::TcpClient> stream;
  with_client([&] {
    stream = testkit::TcpClient::connect(host->port());
    ASSERT_TRUE(stream);
    const std::string body = R"({"cmd":"hold"})";
    ASSERT_TRUE(
        stream->send(fmt::format("POST /__kestrival/invoke HTTP/1.1\r\n{}{}{}"
                                 "Content-Length: {}\r\n\r\n{}",
                                 own_host(), own_origin(), token_header(), body.size(), body)));
    ASSERT_TRUE(testkit::eventually([&] { return dispatcher.holding() == 1; }));
  });
  std::atomic<bool> stopped = false;
  std::thread stopper([&] {
    host.reset();
    stopped = true;
  });
  EXPECT_TRUE(testkit::eventually([&] { return stopped.load(); }));
  dispatcher.release();
  stopper.join();
  // The command's thread is done with the dispatcher before the fixture destroys it.
  EXPECT_TRUE(testkit::no_live_threads());
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->read_all(), "");
}

// Every wait of a serving thread ends with the stop, not at its own limit: limits of an hour
// would hold the stop for that hour.
TEST_F(LoopbackHostTest, StoppingEndsEveryWaitAtOnceHoweverLongItsLimit) {
  restart(
      {.request_within = std::chrono::hours(1), .token_only_head_within = std::chrono::hours(1)});
  auto half_head = testkit::TcpClient::connect(host->port());
  ASSERT_TRUE(half_head && half_head->send("GET /a.js HTTP/1.1\r\nX-Slow: "));
  auto half_body = testkit::TcpClient::connect(host->port());
  ASSERT_TRUE(half_body && half_body->send(fmt::format("POST /__kestrival/invoke HTTP/1.1\r\n{}{}{}"
                                                       "Content-Length: 100\r\n\r\n{{\"cmd\"",
                                                       own_host(), own_origin(), token_header())));
  auto events = testkit::TcpClient::connect(host->port());
  ASSERT_TRUE(events && events->send(fmt::format("GET /__kestrival/events?label=main HTTP/1.1\r\n"
                                                 "{}{}\r\n",
                                                 own_host(), token_header())));
  // Connections are taken in the order they came: once the stream is open, the two before it
  // are being read.
  auto opened = [](std::string_view r) { return r.find(": open\n\n") != std::string_view::npos; };
  ASSERT_TRUE(opened(events->read_until(opened)));

  std::promise<void> stopped;
  std::thread stopper([&] {
    host.reset();
    stopped.set_value();
  });
  const bool at_once =
      stopped.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(at_once) << "the stop waited for a read's limit";
  EXPECT_EQ(half_head->read_all(), "");
  EXPECT_EQ(half_body->read_all(), "");
  EXPECT_EQ(events->read_all(), "");
  // Closed from this side, the reads end however the stop went, so the stopper can be joined.
  half_head.reset();
  half_body.reset();
  events.reset();
  stopper.join();
  EXPECT_TRUE(testkit::no_live_threads());
}

// An in-place command queued for a main loop that never runs it again holds its connection's
// thread; the stop goes on without it, and the thread ends with the host's main thread.
TEST_F(LoopbackHostTest, StoppingWaitsForNoInPlaceCommandLeftUnrun) {
  std::atomic<int> queued = 0;
  host->main_thread().set_wakeup([&] { ++queued; });
  auto stream = testkit::TcpClient::connect(host->port());
  ASSERT_TRUE(stream);
  const std::string body = R"({"cmd":"in_place"})";
  ASSERT_TRUE(
      stream->send(fmt::format("POST /__kestrival/invoke HTTP/1.1\r\n{}{}{}"
                               "Content-Length: {}\r\n\r\n{}",
                               own_host(), own_origin(), token_header(), body.size(), body)));
  ASSERT_TRUE(testkit::eventually([&] { return queued.load() == 1; }));
  std::atomic<bool> stopped = false;
  std::thread stopper([&] {
    host.reset();
    stopped = true;
  });
  EXPECT_TRUE(testkit::eventually([&] { return stopped.load(); }));
  stopper.join();
  EXPECT_TRUE(testkit::no_live_threads());
  EXPECT_EQ(stream->read_all(), "");
}

}  // namespace
}  // namespace kestrival::shell

namespace kestrival::shell {
namespace {

// A head of `size` bytes in all, its blank line included, asking for /a.js; padded with lines of
// at most 2000 bytes.
std::string head_of_size(const std::string& host_line, std::size_t size) {
  std::string head = "GET /a.js HTTP/1.1\r\n" + host_line;
  const auto pad = [&](std::size_t line) {
    head += "X-Pad: " + std::string(line - 9, 'a') + "\r\n";
  };
  while (size - head.size() - 2 >= 2000)
    pad(1000);
  if (size - head.size() - 2 > 0) pad(size - head.size() - 2);
  return head + "\r\n";
}

TEST_F(LoopbackHostTest, AHeadMayHoldSixteenKibAndNotOneByteMore) {
  const std::pair<std::size_t, std::string_view> cases[] = {
      {1000, "HTTP/1.1 200 OK\r\n"},
      {16 * 1024, "HTTP/1.1 200 OK\r\n"},
      {16 * 1024 + 1, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {20 * 1024, "HTTP/1.1 431 Request Header Fields Too Large\r\n"}};
  for (const auto& [size, status_line] : cases) {
    SCOPED_TRACE(size);
    const std::string head = head_of_size(own_host(), size);
    ASSERT_EQ(head.size(), size);
    const std::string reply = testkit::tcp_exchange(host->port(), head);
    EXPECT_TRUE(reply.starts_with(status_line)) << reply.substr(0, 60);
  }
}

// A refused request is answered from its head alone: the body it announces is never waited for.
TEST_F(LoopbackHostTest, ARefusedRequestIsAnsweredBeforeItsBody) {
  const struct {
    const char* name;
    std::function<std::string()> headers;
    const char* body;
  } cases[] = {
      {"no token", [&] { return own_host() + own_origin(); }, "wrong token"},
      {"another host", [&] { return "Host: evil.example\r\n" + own_origin() + token_header(); },
       "wrong host"},
      {"another origin",
       [&] { return own_host() + "Origin: http://evil.example\r\n" + token_header(); },
       "wrong origin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = testkit::TcpClient::connect(host->port());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(fmt::format(
        "POST /__kestrival/invoke HTTP/1.1\r\n{}Content-Length: 16777216\r\n\r\n", c.headers())));
    const std::string reply = client->read_all();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 403 Forbidden\r\n")) << reply;
    EXPECT_EQ(body_of(reply), c.body);
  }
}

// The connections held have shown their heads (a full host makes room only by closing one that
// has not: see below): their commands' bodies run.
TEST_F(LoopbackHostTest, ConnectionsBeyondTheLimitAreRefusedUntilOneCloses) {
  restart({.connections = 2, .token_only = 0});
  const auto headers = own_host() + own_origin() + token_header();
  std::vector<std::thread> holders;
  for (int i = 0; i < 2; ++i)
    holders.emplace_back(
        [&] { (void)request("POST", "/__kestrival/invoke", headers, R"({"cmd":"hold"})"); });
  ASSERT_TRUE(testkit::eventually([&] { return dispatcher.holding() == 2; }));
  const std::string get = "GET /a.js HTTP/1.1\r\n" + own_host() + "\r\n";
  EXPECT_TRUE(testkit::tcp_exchange(host->port(), get).starts_with("HTTP/1.1 503"));
  dispatcher.release();
  for (auto& holder : holders)
    holder.join();
  EXPECT_TRUE(testkit::eventually(
      [&] { return testkit::tcp_exchange(host->port(), get).starts_with("HTTP/1.1 200"); }));
}

TEST_F(LoopbackHostTest, ARequestTrickledInPastItsDeadlineIsCutOff) {
  restart({.request_within = std::chrono::milliseconds(300)});
  // A byte every 20 ms never leaves the connection idle, yet it closes once the deadline passed,
  // in the head or in the body.
  const std::string starts[] = {
      "GET /a.js HTTP/1.1\r\nX-Slow: ",
      fmt::format("POST /__kestrival/invoke HTTP/1.1\r\n{}{}{}Content-Length: 100000\r\n\r\n",
                  own_host(), own_origin(), token_header()),
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start);
    auto slow = testkit::TcpClient::connect(host->port());
    ASSERT_TRUE(slow);
    ASSERT_TRUE(slow->send(start));
    EXPECT_TRUE(testkit::eventually([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the trickle's pace
      return !slow->send("x");
    }));
  }
}

// Connections that never finish their heads cannot keep the page's calls out: the last slots
// take only a request with the token, and a connection there gets a moment for its head.
TEST_F(LoopbackHostTest, SlowHeadsLeaveSlotsForRequestsWithTheToken) {
  restart({.connections = 3, .token_only = 1});
  std::vector<testkit::TcpClient> slow;
  for (int i = 0; i < 3; ++i) {
    auto client = testkit::TcpClient::connect(host->port());
    ASSERT_TRUE(client && client->send("GET /a.js HTTP/1.1\r\nX-Slow: "));
    slow.push_back(std::move(*client));
  }
  // The one taken last, in the kept slot, is closed once its moment has passed; meanwhile each
  // still trickles its head, a byte every 20 ms.
  EXPECT_TRUE(testkit::eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::ranges::any_of(slow, [](testkit::TcpClient& client) { return !client.send("x"); });
  }));
  const std::string invoke = R"({"cmd":"echo","args":{"x":"一"}})";
  EXPECT_EQ(body_of(request("POST", "/__kestrival/invoke",
                            own_host() + own_origin() + token_header(), invoke)),
            R"({"ok":true,"value":{"x":"一"}})");
  EXPECT_TRUE(request("GET", "/a.js", own_host()).starts_with("HTTP/1.1 503")) << "kept slot";
}

// A full host makes room for the newest connection: the one that has waited longest without a
// whole head gives way, so connections that never send a request (or never finish one) cannot
// shut the page out. Connections that have shown their heads keep their slots (above).
TEST_F(LoopbackHostTest, AFullHostClosesTheLongestHeadlessConnectionForTheNewest) {
  const struct {
    const char* name;
    std::string_view sends;
  } holders[] = {{"idle", ""}, {"an endless head", "GET /a.js HTTP/1.1\r\nX-Slow: "}};
  const std::string invoke = R"({"cmd":"echo","args":{"x":"一"}})";
  const auto still_open = [](testkit::TcpClient& client) { return client.send("x"); };
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.name);
    restart({.connections = 4, .token_only = 0});
    std::vector<testkit::TcpClient> held;
    for (int i = 0; i < 4; ++i) {
      auto client = testkit::TcpClient::connect(host->port());
      ASSERT_TRUE(client && client->send(holder.sends));
      held.push_back(std::move(*client));
    }
    EXPECT_EQ(body_of(request("POST", "/__kestrival/invoke",
                              own_host() + own_origin() + token_header(), invoke)),
              R"({"ok":true,"value":{"x":"一"}})");
    EXPECT_TRUE(request("GET", "/a.js", own_host()).starts_with("HTTP/1.1 200")) << "a page";
    // The oldest made room for the call, whose slot the page then had; the others still wait,
    // the looks at the oldest trickling into it a byte every 20 ms.
    EXPECT_TRUE(testkit::eventually([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return !still_open(held[0]);
    }));
    EXPECT_TRUE(still_open(held[1]) && still_open(held[2]) && still_open(held[3]));
  }
}

// A churn of connections that never send a byte, more of them than the host has slots, so that
// each new one takes the place of another: none of them takes the place of a request on its way,
// whether its head comes whole or in parts with the churn turning every slot over in between.
TEST_F(LoopbackHostTest, AChurnOfSilentConnectionsPushesOutNoRequestOnItsWay) {
  restart({.connections = 4, .token_only = 0});
  testkit::ConnectionChurn churn(host->port(), 16);
  const auto turned_over = [&](long closings) {
    const long target = churn.closed() + closings;
    return testkit::eventually([&] { return churn.closed() >= target; }, std::chrono::minutes(2));
  };
  ASSERT_TRUE(turned_over(100)) << "waited for the host to close 100 of the churn's connections";
  const std::string_view echo = R"({"cmd":"echo","args":{"x":1}})";
  const std::string call =
      fmt::format("POST /__kestrival/invoke HTTP/1.1\r\n{}{}{}Content-Length: {}\r\n\r\n{}",
                  own_host(), own_origin(), token_header(), echo.size(), echo);
  const struct {
    const char* name;
    std::size_t first_part;
  } splits[] = {
      {"whole", call.size()},
      {"its method first", 4},
      {"all but its blank line first", call.find("\r\n\r\n") + 2},
  };
  for (const auto& split : splits) {
    SCOPED_TRACE(split.name);
    std::optional<testkit::TcpClient> page;
    {
      // A page sends its head at once: no connection of the churn comes between its connect
      // and its first bytes, however late the test's thread runs.
      const testkit::ConnectionChurn::Hold at_once(churn);
      page = testkit::TcpClient::connect(host->port());
      ASSERT_TRUE(page && page->send(call.substr(0, split.first_part)));
    }
    if (split.first_part < call.size()) {
      ASSERT_TRUE(turned_over(40)) << "waited for the host to close 40 more of the churn's";
      ASSERT_TRUE(page->send(call.substr(split.first_part)));
    }
    EXPECT_EQ(body_of(page->read_all()), R"({"ok":true,"value":{"x":1}})");
  }
  for (int i = 0; i < 50; ++i)
    EXPECT_TRUE(testkit::tcp_exchange(host->port(), call).starts_with("HTTP/1.1 200"))
        << "call " << i << " of 50 in a row";
}

// Floods of another local process that needs no token, many more connections than the host has
// slots, each connecting again as soon as the host lets it go: connections that never send a
// byte, that send one and hold, or whose heads never end beside silent ones. Every call of the
// page, which sends its request at once, is answered.
TEST_F(LoopbackHostTest, ThePagesCallsSurviveEveryFloodThatNeedsNoToken) {
  using Sends = testkit::ConnectionChurn::Sends;
  const struct {
    const char* name;
    std::vector<std::pair<Sends, int>> threads;
  } floods[] = {
      {"silent", {{Sends::Nothing, 40}}},
      {"one byte", {{Sends::OneByte, 40}}},
      {"endless heads beside silent ones", {{Sends::EndlessHead, 14}, {Sends::Nothing, 40}}},
  };
  const std::string_view echo = R"({"cmd":"echo","args":{"x":1}})";
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.name);
    restart({.connections = 16, .token_only = 2});
    const std::string call =
        fmt::format("POST /__kestrival/invoke HTTP/1.1\r\n{}{}{}Content-Length: {}\r\n\r\n{}",
                    own_host(), own_origin(), token_header(), echo.size(), echo);
    std::vector<std::unique_ptr<testkit::ConnectionChurn>> churns;
    for (const auto& [sends, threads] : flood.threads)
      churns.push_back(std::make_unique<testkit::ConnectionChurn>(host->port(), threads, sends));
    const auto closed = [&] {
      long all = 0;
      for (const auto& churn : churns)
        all += churn->closed();
      return all;
    };
    ASSERT_TRUE(testkit::eventually([&] { return closed() >= 64; }, std::chrono::minutes(2)))
        << "waited for the host to let 64 of the flood's connections go";
    int failed = 0;
    std::string first_failure;
    for (int i = 0; i < 50; ++i) {
      const auto reply = testkit::tcp_exchange(host->port(), call);
      if (body_of(reply) == R"({"ok":true,"value":{"x":1}})") continue;
      if (failed++ == 0) first_failure = reply;
    }
    EXPECT_EQ(failed, 0) << "of 50 calls; the first answered \"" << first_failure << "\"";
  }
}

TEST_F(LoopbackHostTest, AConnectionWithoutAThreadIsRefusedAndLogged) {
  testkit::LogCapture log("kestrival_client_lib=warn");
  const std::string get = "GET /a.js HTTP/1.1\r\n" + own_host() + "\r\n";
  {
    const testkit::ThreadStartsFail no_threads;
    EXPECT_TRUE(testkit::tcp_exchange(host->port(), get).starts_with("HTTP/1.1 503"));
  }
  EXPECT_EQ(log.lines_with("connection refused, no thread").size(), 1U);
  EXPECT_TRUE(testkit::tcp_exchange(host->port(), get).starts_with("HTTP/1.1 200"));
}

}  // namespace
}  // namespace kestrival::shell
