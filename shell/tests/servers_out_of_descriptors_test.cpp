// The client's servers when the process is out of descriptors: a connection waits in the
// listener's queue, each failed accept is retried after a pause that doubles (5, 10, 20 ms ...),
// never at once, and the connection is served once a descriptor is free again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/shell/loopback_host.hpp"
#include "kestrival/shell/sim_control.hpp"
#include "kestrival/shell/window_request.hpp"
#include "kestrival/sim/mouse.hpp"
#include "kestrival/testkit/descriptor_limit.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/log_capture.hpp"
#include "kestrival/testkit/tcp_client.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/unix_line_client.hpp"
#include "test_dispatcher.hpp"

namespace kestrival::shell {
namespace {

class OneAsset final : public AssetSource {
 public:
  std::optional<ServedAsset> lookup(std::string_view path) const override {
    if (path != "/a.js") return std::nullopt;
    const std::string_view bytes = "console.log(1)";
    return ServedAsset{{bytes.begin(), bytes.end()}, "text/javascript"};
  }
};

// A server under test: `ask` connects and sends one request, handing back what reads the answer.
struct Server {
  const char* name;
  std::string log_prefix;
  std::function<std::function<std::string()>()> ask;
  std::string answer_starts;
};

class ServersOutOfDescriptors : public testing::Test {
 protected:
  testkit::TempDir dir;
  OneAsset assets;
  sync::MainThread main_thread_stand_in;
  testing_support::TestDispatcher dispatcher{main_thread_stand_in};
  // A clock that stays put: once the radio is idle, its thread does nothing while a limit holds.
  sync::ManualClock radio_clock;
  std::shared_ptr<platform::corebluetooth::SimRadio> radio =
      *platform::corebluetooth::SimRadio::create(radio_clock);
  std::shared_ptr<sim::SimMouse> mouse = sim::SimMouse::create(*radio, {});
  platform::RecordingKeyboard keyboard{sync::system_clock()};
};

TEST_F(ServersOutOfDescriptors, AcceptsArePausedLongerAndLongerAndServeOnceDescriptorsReturn) {
  auto loopback = LoopbackHost::start(assets, dispatcher);
  ASSERT_TRUE(loopback) << loopback.error();
  // Read before any limit: no call on the host runs while no descriptor is left, where the
  // undefined-behaviour sanitizer cannot check an object's type (it probes through a pipe).
  const auto port = (*loopback)->port();
  const auto socket = dir.path() / "sim.sock";
  auto sim = SimControlServer::start(socket, std::make_shared<SimControl>(mouse, &keyboard));
  ASSERT_TRUE(sim) << sim.error();
  const auto window_socket = dir.path() / "window.sock";
  auto window_requests = WindowRequestServer::start(window_socket);
  ASSERT_TRUE(window_requests) << window_requests.error();
  (*window_requests)->running([]() -> Result<void, std::string> { return {}; });
  std::optional<testkit::TcpClient> tcp;
  // One client a socket: an earlier row's client stays open, so a row's descriptor count holds.
  std::optional<testkit::UnixLineClient> sim_client;
  std::optional<testkit::UnixLineClient> window_client;
  const auto ask_line = [](std::optional<testkit::UnixLineClient>& client,
                           const std::filesystem::path& at, const char* line) {
    return [&client, at, line]() -> std::function<std::string()> {
      client = testkit::UnixLineClient::connect(at);
      EXPECT_TRUE(client && client->send_line(line));
      return [&client] {
        auto answer = client ? client->read_line() : std::nullopt;
        return answer.value_or("");
      };
    };
  };
  const Server servers[] = {
      {"the loopback host", "loopback host: accept failed: Too many open files",
       [&]() -> std::function<std::string()> {
         tcp = testkit::TcpClient::connect(port);
         EXPECT_TRUE(tcp && tcp->send(fmt::format(
                                "GET /a.js HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port)));
         return [&] { return tcp ? tcp->read_all() : std::string(); };
       },
       "HTTP/1.1 200 OK\r\n"},
      {"the sim-control socket", "sim-control: accept failed: Too many open files",
       ask_line(sim_client, socket, "keys"), "ok []"},
      {"the window requests' socket", "window requests: accept failed: Too many open files",
       ask_line(window_client, window_socket, "show"), "ok"},
  };
  // The limit holds for the whole process, so every thread is past its start-up and idle first:
  // the radio; the socket servers, each answering once (their ends closed again, or a row's
  // client would free one of those descriptors, not take the last); the loopback host's thread
  // waiting in accept (the connection it then takes has its descriptor; the next thread's
  // accept, entered under the limit, fails).
  ASSERT_TRUE(radio->wait_idle());
  const auto before_answers = testkit::open_descriptors();
  for (const auto& server : {servers[1], servers[2]}) {
    SCOPED_TRACE(server.name);
    EXPECT_TRUE(server.ask()().starts_with(server.answer_starts)) << "before the limit";
  }
  sim_client.reset();
  window_client.reset();
  ASSERT_TRUE(testkit::eventually([&] { return testkit::open_descriptors() == before_answers; }));
  ASSERT_TRUE(
      testkit::eventually([] { return testkit::thread_waits_in_accept("loopback-serve"); }));
  for (const auto& server : servers) {
    SCOPED_TRACE(server.name);
    testkit::LogCapture log("kestrival_client_lib=warn");
    const auto retrying_in = [&](int ms) {
      return !log.lines_with(fmt::format("{}; retrying in {} ms", server.log_prefix, ms)).empty();
    };
    std::function<std::string()> answer;
    {
      const testkit::DescriptorLimit limit(1);  // the client's socket takes the last one
      answer = server.ask();
      EXPECT_TRUE(testkit::eventually([&] { return retrying_in(20); }));
      EXPECT_TRUE(retrying_in(5) && retrying_in(10));
    }
    EXPECT_TRUE(answer().starts_with(server.answer_starts));
  }
}

}  // namespace
}  // namespace kestrival::shell
