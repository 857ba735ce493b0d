#include "kestrival/shell/loopback_host.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/tcp_client.hpp"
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
  LoopbackHostTest() {
    auto started = LoopbackHost::start(assets, dispatcher);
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

}  // namespace
}  // namespace kestrival::shell

namespace kestrival::shell {
namespace {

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
