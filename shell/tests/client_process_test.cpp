// The program itself on the loopback host, in a temporary home: it starts with the simulated
// mouse connected, a key held through the sim-control socket becomes a recording, the socket
// answers the recorded keys and the page's file dialog, and SIGINT or SIGTERM end it through the
// normal exit path with code 0.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "client_program.hpp"
#include "kestrival/asr/model_install.hpp"
#include "kestrival/base/crypto.hpp"
#include "kestrival/shell/instance_lock.hpp"
#include "kestrival/shell/sim_control.hpp"
#include "kestrival/shell/window_request.hpp"
#include "kestrival/testkit/archive.hpp"
#include "kestrival/testkit/child_run.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/fake_worker.hpp"
#include "kestrival/testkit/http_server.hpp"
#include "kestrival/testkit/json_build.hpp"
#include "kestrival/testkit/speech_double.hpp"
#include "kestrival/testkit/tcp_client.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/unix_listener.hpp"
#include "kestrival/testkit/wav.hpp"
#include "kestrival/testkit/write_refusal.hpp"
#include "quit_during_start.hpp"

namespace kestrival::shell {
namespace {

using testing_support::client_program;

class RunningClient {
 public:
  // `in_child` runs in the child just before the program starts, its standard output on the pipe.
  explicit RunningClient(const std::function<void()>& in_child = {}) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      if (in_child) in_child();
      const std::string program = client_program();
      ::execl(program.c_str(), program.c_str(), "--loopback-host", nullptr);
      _exit(127);
    }
    ::close(out[1]);
    stdout_ = out[0];
  }
  ~RunningClient() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  // The reader of the pipe goes, as `| head -1` does after its line.
  void close_output() {
    ::close(stdout_);
    stdout_ = -1;
  }
  // The next line the client prints (the first: "main: <the main page's address>").
  std::string first_line() {
    std::string line;
    char c = 0;
    pollfd fd{stdout_, POLLIN, 0};
    while (::poll(&fd, 1,
                  static_cast<int>(std::chrono::milliseconds(testkit::kWaitLimit).count())) > 0 &&
           ::read(stdout_, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }
  // The exit status; -signal when killed.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
};

// A run of the program to its end: its exit status (-signal when killed, -1000 when it did not
// end within the limit), standard output and standard error.
using Finished = testkit::ChildRun;

Finished run_to_end(const std::vector<std::string>& args) {
  testkit::ChildSpec spec;
  spec.argv.push_back(client_program());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  return testkit::run_child(spec);
}

// The main page's side of the loopback host, from the address the client prints.
class Page {
 public:
  explicit Page(const std::string& main_line) {
    const std::string prefix = "main: http://127.0.0.1:";
    EXPECT_TRUE(main_line.starts_with(prefix)) << main_line;
    if (!main_line.starts_with(prefix)) return;
    port_ = static_cast<std::uint16_t>(std::stoi(main_line.substr(prefix.size())));
    token_ = main_line.substr(main_line.find("token=") + 6);
  }
  // The bridge's envelope for one message (an invoke is {cmd, args}).
  std::string post(const std::string& body) const {
    const std::string reply = testkit::tcp_exchange(
        port_, fmt::format("POST /__kestrival/invoke HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\n"
                           "Origin: http://127.0.0.1:{0}\r\nX-Kestrival-Token: {1}\r\n"
                           "Content-Length: {2}\r\n\r\n{3}",
                           port_, token_, body.size(), body));
    const auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? reply : reply.substr(at + 4);
  }
  // The window's event stream, its request sent.
  std::optional<testkit::TcpClient> events(std::string_view label) const {
    auto stream = testkit::TcpClient::connect(port_);
    if (!stream || !stream->send(fmt::format("GET /__kestrival/events?label={} HTTP/1.1\r\nHost: "
                                             "127.0.0.1:{}\r\nX-Kestrival-Token: {}\r\n\r\n",
                                             label, port_, token_)))
      return std::nullopt;
    return stream;
  }
  // Invokes `command` once the engine is set up (commands that need it are refused before).
  std::string invoke(std::string_view command, std::string_view args = "{}") const {
    const std::string body = fmt::format(R"({{"cmd":"{}","args":{}}})", command, args);
    std::string envelope;
    (void)testkit::eventually([&] {
      envelope = post(body);
      return envelope.find("not managed for command") == std::string::npos;
    });
    return envelope;
  }

 private:
  std::uint16_t port_ = 0;
  std::string token_;
};

std::filesystem::path socket_in(const testkit::TempHome& home) {
  return home.data_dir() / "kestrival" / std::string(sim_control_socket_name);
}

// Lands one short recording, which shows the mouse connected and heard. The mouse connects on
// its own and a hold before that is not heard, so the hold waits for the connection.
void land_a_recording(const testkit::TempHome& home, const Page& page) {
  const auto socket = socket_in(home);
  ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(socket); }));
  ASSERT_TRUE(testkit::eventually([&] {
    return page.invoke("get_snapshot").find(R"("connection_status":"connected")") !=
           std::string::npos;
  }));
  const auto wav = home.home() / "short.wav";
  testkit::write_wav(wav, std::vector<std::int16_t>(16000, 1000));
  ASSERT_EQ(ask_sim_control(socket, "hold sw1 " + wav.string()), "ok");
  const auto recordings = home.data_dir() / "kestrival" / "recordings";
  ASSERT_TRUE(testkit::eventually([&] { return testkit::finished_recordings(recordings) > 0; }));
}

TEST(ClientProcess, AHeldKeyBecomesARecordingAndEachExitSignalExitsWithZero) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    testkit::TempHome home;
    RunningClient client;
    const std::string main_line = client.first_line();
    EXPECT_TRUE(main_line.starts_with("main: http://127.0.0.1:"));
    const auto socket = home.data_dir() / "kestrival" / std::string(sim_control_socket_name);
    ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(socket); }));
    EXPECT_EQ(std::filesystem::status(socket).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    land_a_recording(home, Page(main_line));

    ::kill(client.pid(), signal_number);
    EXPECT_EQ(client.wait(), 0);
    // Every socket the client made went with it (the sim-control one, the input method's).
    for (const auto& entry : std::filesystem::directory_iterator(socket.parent_path()))
      EXPECT_FALSE(entry.is_socket()) << entry.path() << " stayed";
  }
}

// Whether a WAV file's header (RIFF and data sizes of the 44-byte canonical header) describes
// the bytes it has.
bool header_matches_size(const std::filesystem::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() < 44) return false;
  const auto u32_at = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
  };
  return u32_at(4) == bytes.size() - 8 && u32_at(40) == bytes.size() - 44;
}

// An exit signal in the middle of a dictation ends it as the tray's quit does: the recording
// left behind has a header that says what it holds.
TEST(ClientProcess, AnExitSignalDuringADictationLeavesAWholeRecording) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    testkit::TempHome home;
    RunningClient client;
    land_a_recording(home, Page(client.first_line()));
    const auto socket = home.data_dir() / "kestrival" / std::string(sim_control_socket_name);
    const auto wav = home.home() / "long.wav";
    testkit::write_wav(wav, std::vector<std::int16_t>(16000 * 8, 1000));
    ASSERT_EQ(ask_sim_control(socket, "hold sw1 " + wav.string()), "ok");
    const auto recordings = home.data_dir() / "kestrival" / "recordings";
    const auto partial_size = [&] {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(recordings, ec))
        if (entry.path().string().ends_with(".partial.wav"))
          return std::filesystem::file_size(entry.path(), ec);
      return std::uintmax_t{0};
    };
    ASSERT_TRUE(testkit::eventually([&] { return partial_size() > 44 + 32000; }));
    ::kill(client.pid(), signal_number);
    EXPECT_EQ(client.wait(), 0);
    std::size_t wavs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(recordings)) {
      if (entry.path().extension() != ".wav") continue;
      ++wavs;
      EXPECT_TRUE(header_matches_size(entry.path())) << entry.path();
    }
    EXPECT_EQ(wavs, 2U);
  }
}

// A standard output or error whose reader has gone (`kestrival-client 2>&1 | head -1`) fails the
// writes to it and ends nothing.
TEST(ClientProcess, AGoneReaderOfTheOutputEndsNothing) {
  testkit::TempHome home;
  RunningClient client([] { ::dup2(STDOUT_FILENO, STDERR_FILENO); });
  // Log lines may come first.
  std::string line;
  for (int lines = 0; lines < 100 && !line.starts_with("main: "); ++lines)
    line = client.first_line();
  EXPECT_TRUE(line.starts_with("main: http://127.0.0.1:")) << line;
  client.close_output();
  // The exit logs a line, which now has no reader.
  ::kill(client.pid(), SIGTERM);
  EXPECT_EQ(client.wait(), 0);
}

// Without a display the client types on the recording keyboard, which `keys` reads; `pick-file`
// sets what the page's file dialog answers.
TEST(ClientProcess, TheSocketReadsTheKeysAndAnswersThePagesFileDialog) {
  testkit::TempHome home;
  testkit::ScopedEnv env;
  env.unset("DISPLAY");
  RunningClient client;
  const Page page(client.first_line());
  const auto socket = socket_in(home);
  ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(socket); }));

  EXPECT_EQ(ask_sim_control(socket, "keys"), "ok []");
  EXPECT_EQ(ask_sim_control(socket, "pick-file /tmp/fw.bin"), "ok");
  EXPECT_EQ(page.post(R"({"kind":"pick_file","options":{}})"),
            R"({"ok":true,"value":"/tmp/fw.bin"})");

  ::kill(client.pid(), SIGTERM);
  EXPECT_EQ(client.wait(), 0);
}

// In debug mode the mouse's buttons, wheel and motion reach the main page as mouse-input events.
TEST(ClientProcess, TheMousesHidInputReachesThePageInDebugMode) {
  testkit::TempHome home;
  RunningClient client;
  const Page page(client.first_line());
  const auto socket = socket_in(home);
  auto events = page.events("main");
  ASSERT_TRUE(events);
  // The stream is open (and its window subscribed) once its head has come; the first events may
  // come in the same read.
  const auto opened = [](std::string_view got) { return got.find(": open\n\n") != got.npos; };
  ASSERT_TRUE(opened(events->read_until(opened)));
  EXPECT_TRUE(
      page.invoke("patch_config", R"({"patch":{"debug_mode":true}})").starts_with(R"({"ok":true)"));
  // The monitor opens the device a moment after debug mode is on.
  ASSERT_TRUE(testkit::eventually([&] { return ask_sim_control(socket, "wheel -1") == "ok"; }));
  EXPECT_EQ(ask_sim_control(socket, "button sw4 down"), "ok");
  const std::string seen = events->read_until([](std::string_view got) {
    return got.find(R"({"kind":"button","channel":"sw4","pressed":true})") != std::string::npos;
  });
  EXPECT_NE(seen.find("event: kestrival:mouse-input\ndata: {\"kind\":\"scroll\",\"delta\":-1}"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find(R"({"kind":"button","channel":"sw4","pressed":true})"), std::string::npos);

  ::kill(client.pid(), SIGTERM);
  EXPECT_EQ(client.wait(), 0);
}

// The firmware check goes to the service the saved configuration names, with the version the
// simulated mouse reports.
TEST(ClientProcess, TheFirmwareCheckAsksTheServiceTheConfigurationNames) {
  testkit::TempHome home;
  testkit::ScopedEnv env;
  env.set("no_proxy", "*").set("NO_PROXY", "*");
  testkit::HttpServer service;
  service.route("GET", "/v1/app/policy",
                testkit::Reply::text(200, R"({"update_required":false,"min_supported":"0.1.0"})"));
  service.route("GET", "/v1/firmware/check",
                testkit::Reply::text(200, R"({"update_available":false,"message":"已是最新"})"));
  RunningClient client;
  const Page page(client.first_line());
  EXPECT_TRUE(page.invoke("patch_config",
                          fmt::format(R"({{"patch":{{"cloud_base_url":"{}"}}}})", service.url("")))
                  .starts_with(R"({"ok":true)"));
  const std::string checked = page.invoke("check_firmware_update", R"({"product":"mouse_fw"})");
  EXPECT_TRUE(checked.starts_with(
      R"({"ok":true,"value":{"product":"mouse_fw","current_version":"1.0.0","update_available":false)"))
      << checked;
  // The install heartbeat may have read the patched address too: its report is not the check's.
  auto requests = service.requests();
  std::erase_if(requests, [](const auto& r) { return r.path() == "/v1/telemetry/install"; });
  ASSERT_GE(requests.size(), 2U);
  EXPECT_EQ(requests[0].path(), "/v1/app/policy");
  EXPECT_EQ(requests[1].path(), "/v1/firmware/check");
  EXPECT_TRUE(requests[1].query().starts_with("product=mouse_fw&channel=stable&current=1.0.0"))
      << requests[1].query();

  ::kill(client.pid(), SIGTERM);
  EXPECT_EQ(client.wait(), 0);
}

// The local model installs from the server the environment names, checked against its digest;
// the worker starts with the interpreter the configuration names.
TEST(ClientProcess, TheModelInstallsFromTheEnvironmentsSource) {
  testkit::TempHome home;
  testkit::FakeWorker worker({});
  testkit::ScopedEnv env;
  env.set("no_proxy", "*").set("NO_PROXY", "*");
  testkit::HttpServer files;
  const std::string root(asr::kModelArchiveRoot);
  const std::string archive = testkit::tar_bz2(std::vector<testkit::ArchiveEntry>{
      testkit::ArchiveEntry::dir(root), testkit::ArchiveEntry::file(root + "/model.int8.onnx", "m"),
      testkit::ArchiveEntry::file(root + "/tokens.txt", "t")});
  files.route("GET", "/model.tar.bz2", testkit::Reply::text(200, archive));
  env.set("KESTRIVAL_MODEL_URL", files.url("/model.tar.bz2"))
      .set("KESTRIVAL_MODEL_SHA256",
           crypto::hex_encode(crypto::sha256(crypto::byte_view(archive))));
  RunningClient client;
  const Page page(client.first_line());
  const std::string patch = fmt::format(R"({{"patch":{{"asr":{{"provider":"local_sense_voice",)"
                                        R"("worker_python":"{}"}}}}}})",
                                        worker.program().string());
  EXPECT_TRUE(page.invoke("patch_config", patch).starts_with(R"({"ok":true)"));
  EXPECT_EQ(page.invoke("download_local_model"), R"({"ok":true,"value":null})");
  EXPECT_EQ(files.requests().size(), 1U);

  ::kill(client.pid(), SIGTERM);
  EXPECT_EQ(client.wait(), 0);
}

// A second client in the same home says so and ends, touching nothing of the first: its socket
// and its configuration stay as they were, and it goes on answering.
TEST(ClientProcess, ASecondClientInTheSameHomeEndsAtOnceTouchingNothing) {
  testkit::TempHome home;
  RunningClient first;
  const Page page(first.first_line());
  const auto socket = socket_in(home);
  ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(socket); }));
  EXPECT_TRUE(
      page.invoke("patch_config", R"({"patch":{"debug_mode":true}})").starts_with(R"({"ok":true)"));
  const auto config = home.config_dir() / "kestrival" / "config.json";
  const auto read_config = [&] {
    std::ifstream in(config, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string config_before = read_config();
  ASSERT_FALSE(config_before.empty());
  struct stat socket_before {};
  ASSERT_EQ(::stat(socket.c_str(), &socket_before), 0);

  for (const char* mode : {"--loopback-host", ""}) {
    SCOPED_TRACE(mode);
    const auto second =
        run_to_end(*mode ? std::vector<std::string>{mode} : std::vector<std::string>{});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("kestrival-client: already running for "), std::string::npos)
        << second.err;
    EXPECT_EQ(second.out, "");
  }
  struct stat socket_after {};
  ASSERT_EQ(::stat(socket.c_str(), &socket_after), 0);
  EXPECT_EQ(socket_after.st_ino, socket_before.st_ino);
  EXPECT_EQ(read_config(), config_before);
  // A client of the running one still works.
  const auto control = run_to_end({"--sim-control", "battery", "80"});
  EXPECT_EQ(control.status, 0) << control.err;
  EXPECT_EQ(control.out, "ok\n");

  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

// A start while the running client quits waits for its end and runs: right after the signal
// (the client may not have begun its quit yet) and during the quit (the client held there).
TEST(ClientProcess, AStartWhileTheClientQuitsRunsOnceItHasEnded) {
  const struct {
    const char* moment;
    bool hold_the_quit;
  } cases[] = {{"right after the signal", false}, {"during the quit", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    testkit::TempHome home;
    RunningClient first;
    ASSERT_TRUE(first.first_line().starts_with("main: http://127.0.0.1:"));
    const auto window_socket = home.data_dir() / "kestrival" / std::string(window_socket_name);
    // Past its start: it brings forward what it has.
    ASSERT_TRUE(testkit::eventually([&] {
      auto asked = ask_to_bring_forward(window_socket);
      return !asked && asked.error().kind == AskError::Kind::Refused;
    }));
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    if (c.hold_the_quit) {
      // Quitting (or past its socket already: then it is held at its very end, or gone).
      ASSERT_TRUE(testkit::eventually([&] {
        auto asked = ask_to_bring_forward(window_socket);
        return !asked && (asked.error().kind == AskError::Kind::Quitting ||
                          asked.error().kind == AskError::Kind::Unreachable);
      }));
      ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    }
    RunningClient second;
    if (c.hold_the_quit) {
      ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
    }
    EXPECT_EQ(first.wait(), 0);
    const std::string line = second.first_line();
    EXPECT_TRUE(line.starts_with("main: http://127.0.0.1:")) << line;
    ::kill(second.pid(), SIGTERM);
    EXPECT_EQ(second.wait(), 0);
  }
}

// Whether the process `pid` waits in poll(2) now (the system call its /proc entry shows).
bool waits_in_poll(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/syscall", pid));
  long number = -1;
  return (in >> number) && (number == SYS_poll || number == SYS_ppoll);
}

// A start waiting on a client that never answers (hung, or stopped) ends at once on an exit
// signal, saying so.
TEST(ClientProcess, AStartWaitingOnAHungClientEndsOnASignal) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    testkit::TempHome home;
    // The hung client: its lock and a socket that takes connections and never answers.
    const auto folder = home.data_dir() / "kestrival";
    auto lock = InstanceLock::acquire(folder);
    ASSERT_TRUE(lock) << lock.error().text;
    const auto socket = folder / std::string(window_socket_name);
    const int hung = testkit::listen_unix(socket);
    ASSERT_GE(hung, 0);
    const auto err = home.home() / "stderr.txt";
    RunningClient second([&] {
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(fd, STDERR_FILENO);
    });
    pollfd asked{hung, POLLIN, 0};
    ASSERT_EQ(
        ::poll(&asked, 1, static_cast<int>(std::chrono::milliseconds(testkit::kWaitLimit).count())),
        1)
        << "the second start never asked";
    const int asking = ::accept(hung, nullptr, nullptr);
    // The signal comes while it waits for the answer (an earlier one, while it still asks, can
    // be lost under the thread sanitizer, whose runtime sets up the thread's signal state at its
    // first wait and drops a signal that comes in during that set-up).
    ASSERT_TRUE(testkit::eventually([&] { return waits_in_poll(second.pid()); }));
    ASSERT_EQ(::kill(second.pid(), signal_number), 0);
    EXPECT_EQ(second.wait(), 1);
    std::ifstream in(err);
    const std::string said{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(said.find("kestrival-client: already running for " + folder.string() +
                        "; stopped waiting for it, not started"),
              std::string::npos)
        << said;
    ::close(asking);
    ::close(hung);
  }
}

// The instance lock lives as long as the client: a second start is refused while the first
// runs, and one made as soon as the first has exited starts.
TEST(ClientProcess, TheInstanceLockLastsUntilTheExitAndIsFreeRightAfter) {
  testkit::TempHome home;
  RunningClient first;
  EXPECT_TRUE(Page(first.first_line()).invoke("get_snapshot").starts_with(R"({"ok":true)"));
  const auto refused = run_to_end({"--loopback-host"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("kestrival-client: already running for "), std::string::npos)
      << refused.err;
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(), 0);

  RunningClient next;
  const std::string line = next.first_line();
  ASSERT_TRUE(line.starts_with("main: http://127.0.0.1:")) << line;
  EXPECT_TRUE(Page(line).invoke("get_snapshot").starts_with(R"({"ok":true)"));
  ::kill(next.pid(), SIGTERM);
  EXPECT_EQ(next.wait(), 0);
}

// Two clients of one configuration never run at once, whichever data folders they have.
TEST(ClientProcess, OneConfigurationHasOneClient) {
  testkit::TempHome home;
  RunningClient first;
  (void)Page(first.first_line());
  testkit::ScopedEnv env;
  env.set("XDG_DATA_HOME", (home.home() / "other-data").string());
  const auto second = run_to_end({"--loopback-host"});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("kestrival-client: already running for " +
                            (home.config_dir() / "kestrival").string()),
            std::string::npos)
      << second.err;
  EXPECT_EQ(second.out, "");
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

// A data folder that is a link (or another user's) keeps the client from starting, with the
// reason and what to do: its sockets and recordings must not go where someone else decides.
TEST(ClientProcess, ADataFolderThatIsNotTheUsersOwnStartsNone) {
  testkit::TempHome home;
  const auto elsewhere = home.home() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  const auto folder = home.data_dir() / "kestrival";
  std::filesystem::create_directory_symlink(elsewhere, folder);
  const auto refused = run_to_end({"--loopback-host"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("kestrival-client: no single-instance lock (" + folder.string() +
                             " is a symbolic link; the client keeps its lock, sockets and "
                             "recordings only in a real folder of this user's, never where a link "
                             "leads: put the folder itself in its place); not started\n"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("); not started"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// The README's block that sets the cloud recogniser, as a user copies it: the lines of the first
// block after its mention of the configuration file.
std::string readme_configuration_block() {
  std::ifstream readme(KESTRIVAL_README);
  std::string line;
  std::string block;
  bool mentioned = false;
  bool inside = false;
  while (std::getline(readme, line)) {
    if (!mentioned) {
      mentioned = line.find("`~/.config/kestrival/config.json` (written at the first start)") !=
                  std::string::npos;
    } else if (line == "```") {
      if (inside) return block;
      inside = true;
    } else if (inside) {
      block += line + "\n";
    }
  }
  return {};
}

// The README's configuration block applies as written to the file the first start writes, and
// the next start runs on it: the recogniser is the cloud one, nothing was set aside.
TEST(ClientProcess, TheReadmesConfigurationBlockAppliesAsWritten) {
  testkit::TempHome home;
  const auto config = home.config_dir() / "kestrival" / "config.json";
  {
    RunningClient first;
    Page page(first.first_line());
    (void)page.invoke("get_snapshot");
    ASSERT_TRUE(std::filesystem::exists(config));
    ::kill(first.pid(), SIGTERM);
    ASSERT_EQ(first.wait(), 0);
  }
  const auto block = readme_configuration_block();
  ASSERT_FALSE(block.empty()) << "the README has no configuration block";
  testkit::ChildSpec apply;
  apply.argv = {"/bin/bash", "-euc", block};
  const auto applied = testkit::run_child(apply);
  ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
  RunningClient next;
  const auto snapshot = Page(next.first_line()).invoke("get_snapshot");
  for (const auto* key :
       {R"("provider":"open_ai_compatible")", R"("cloud_base_url":"https://api.openai.com/v1")",
        R"("cloud_model":"whisper-1")"})
    EXPECT_NE(snapshot.find(key), std::string::npos) << key;
  EXPECT_FALSE(std::filesystem::exists(config.parent_path() / "config.json.corrupt.bak"));
  EXPECT_NE(snapshot.find(R"("config_set_aside":null)"), std::string::npos);
}

// A configuration the start cannot read (the trailing comma of a key set by hand) is set aside
// and the start runs on the defaults: the window is told where the file went, in the snapshot and
// in the log.
TEST(ClientProcess, AStartThatSetsTheConfigurationAsideSaysSo) {
  testkit::TempHome home;
  const auto config = home.config_dir() / "kestrival" / "config.json";
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << R"({"asr": {"provider": "open_ai_compatible", "cloud_model": "w",}})";
  RunningClient client;
  const auto snapshot = Page(client.first_line()).invoke("get_snapshot");
  const auto backup = (config.parent_path() / "config.json.corrupt.bak").string();
  EXPECT_TRUE(std::filesystem::exists(backup));
  EXPECT_NE(snapshot.find(fmt::format(R"("config_set_aside":"{}")", backup)), std::string::npos)
      << snapshot;
  EXPECT_NE(snapshot.find(fmt::format("配置文件无法解析，已另存为 {}，当前使用默认设置", backup)),
            std::string::npos)
      << snapshot;
}

// A configuration folder's lock that cannot be taken for any reason but another client's (no
// write access, a read-only mount) is a warning: the client runs, serves its pages and quits as
// usual.
TEST(ClientProcess, ALockThatCannotBeTakenOnlyWarns) {
  enum class InChild { Nothing, ObeyFileModes, ReadOnlyConfiguration };
  struct Case {
    const char* what;
    InChild in_child;
    std::function<std::string(const testkit::TempHome&)> prepare;  // gives the reason's text
  };
  const auto permissions = [](const std::filesystem::path& path, std::filesystem::perms p) {
    std::filesystem::permissions(path, p);
  };
  using std::filesystem::perms;
  const Case cases[] = {
      {"the configuration folder is 0555", InChild::ObeyFileModes,
       [&](const testkit::TempHome& home) {
         const auto folder = home.config_dir() / "kestrival";
         std::filesystem::create_directories(folder);
         permissions(folder, perms::owner_read | perms::owner_exec | perms::group_read |
                                 perms::group_exec | perms::others_read | perms::others_exec);
         return "cannot open " + (folder / "instance.lock").string() + ": Permission denied";
       }},
      {"~/.config is 0555 and has no folder of the client", InChild::ObeyFileModes,
       [&](const testkit::TempHome& home) {
         permissions(home.config_dir(), perms::owner_read | perms::owner_exec | perms::group_read |
                                            perms::group_exec | perms::others_read |
                                            perms::others_exec);
         return "cannot make " + (home.config_dir() / "kestrival").string() +
                ": Permission denied (os error 13)";
       }},
      {"~/.config is a read-only mount", InChild::ReadOnlyConfiguration,
       [](const testkit::TempHome& home) {
         std::filesystem::create_directories(home.config_dir() / "kestrival");
         return "cannot open " + (home.config_dir() / "kestrival" / "instance.lock").string() +
                ": Read-only file system";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempHome home;
    const std::string reason = c.prepare(home);
    const auto err = home.home() / "stderr.txt";
    const auto config = home.config_dir();
    RunningClient client([&] {
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(fd, STDERR_FILENO);
      if (c.in_child == InChild::ObeyFileModes && !testkit::obey_file_modes()) _exit(77);
      if (c.in_child == InChild::ReadOnlyConfiguration && !testkit::mount_read_only(config))
        _exit(77);
    });
    const std::string line = client.first_line();
    if (line.empty() && client.wait() == 77) {
      std::filesystem::permissions(config, perms::owner_all);
      GTEST_SKIP() << "this system cannot refuse writes to root here";
    }
    EXPECT_TRUE(Page(line).invoke("get_snapshot").starts_with(R"({"ok":true)"));
    ::kill(client.pid(), SIGTERM);
    EXPECT_EQ(client.wait(), 0);
    std::ifstream in(err);
    const std::string said{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(said.find("no single-instance lock (" + reason + "); started without it"),
              std::string::npos)
        << said;
    std::filesystem::permissions(config, perms::owner_all);
    std::error_code ec;
    std::filesystem::permissions(config / "kestrival", perms::owner_all, ec);
  }
}

// The data folder's lock is never optional: a lock file there that the user cannot open (root's
// 0600 file, left by a start under sudo) is replaced, so the next start sees the running client;
// one that cannot be replaced (a folder at its name) starts no client at all.
TEST(ClientProcess, TheDataFoldersLockIsNeverOptional) {
  {
    SCOPED_TRACE("a lock file the user cannot open");
    testkit::TempHome home;
    const auto lock = home.data_dir() / "kestrival" / "instance.lock";
    std::filesystem::create_directories(lock.parent_path());
    std::ofstream(lock) << "";
    ::chmod(lock.c_str(), 0);
    const auto err = home.home() / "stderr.txt";
    RunningClient first([&] {
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(fd, STDERR_FILENO);
      if (!testkit::obey_file_modes()) _exit(77);
    });
    const std::string line = first.first_line();
    ASSERT_TRUE(line.starts_with("main: http://127.0.0.1:")) << line;
    const auto second = run_to_end({"--loopback-host"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("kestrival-client: already running for "), std::string::npos)
        << second.err;
    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait(), 0);
    std::ifstream in(err);
    const std::string said{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(said.find("no single-instance lock"), std::string::npos) << said;
  }
  {
    SCOPED_TRACE("a folder at the lock file's name");
    testkit::TempHome home;
    const auto lock = home.data_dir() / "kestrival" / "instance.lock";
    std::filesystem::create_directories(lock);
    const auto refused = run_to_end({"--loopback-host"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("kestrival-client: no single-instance lock (cannot open " +
                               lock.string() + ": Is a directory); not started"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "");
  }
}

// Started with its standard output and error closed, the client's own files never take their
// numbers: its lines and its log go nowhere, not into its lock files.
TEST(ClientProcess, ClosedStandardStreamsLeaveTheLockFilesEmpty) {
  testkit::TempHome home;
  RunningClient client([] {
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
  });
  // The configuration is written once the engine has started, after the pages' addresses were
  // printed.
  const auto config = home.config_dir() / "kestrival" / "config.json";
  ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(config); }));
  ASSERT_EQ(ask_sim_control(socket_in(home), "battery 80"), "ok");
  ::kill(client.pid(), SIGTERM);
  EXPECT_EQ(client.wait(), 0);
  for (const auto& lock : {home.data_dir() / "kestrival" / "instance.lock",
                           home.config_dir() / "kestrival" / "instance.lock"}) {
    SCOPED_TRACE(lock);
    ASSERT_TRUE(std::filesystem::exists(lock));
    EXPECT_EQ(std::filesystem::file_size(lock), 0U);
  }
}

// An exit signal while the client is still starting (before its host takes the signals) ends it
// through the normal exit once it can, with exit status 0, as at any later time.
TEST(ClientProcess, AnExitSignalDuringTheStartEndsItWithZero) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    testkit::TempHome home;
    RunningClient client;
    const auto lock = home.data_dir() / "kestrival" / "instance.lock";
    ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(lock); }));
    ::kill(client.pid(), signal_number);
    EXPECT_EQ(client.wait(), 0);
  }
}

// A quit at any moment of the start ends through the normal exit at once: no wait for the main
// thread (the input method's status refresh on the pool) outlives the request, so nothing is
// left running for the exit's bound to cut off, and the sockets go.
TEST(ClientProcess, AQuitAtAnyMomentOfTheStartEndsAtOnceLeavingNothing) {
  for (const auto& moment : testing_support::start_moments()) {
    SCOPED_TRACE(moment.name);
    testkit::TempHome home;
    const auto quit = testing_support::quit_at(
        moment, {"--loopback-host"}, home.data_dir() / "kestrival", home.home() / "client.log");
    std::printf("quit once %s: ended after %lld ms\n", moment.name,
                static_cast<long long>(quit.took.count()));
    testing_support::expect_a_clean_quit(quit);
  }
}

// A quit while the local worker still loads its model does not wait for the load: the engine's
// shutdown ends the starting worker instead of being cut off at its limit.
TEST(ClientProcess, AQuitWhileTheWorkerLoadsItsModelDoesNotWaitForIt) {
  testkit::TempHome home;
  testkit::SpeechDouble speech;
  speech.configure(testkit::json_object({{"load_delay_s", 3600}}));
  const auto model = home.home() / "model";
  std::filesystem::create_directories(model);
  std::ofstream(model / "model.int8.onnx") << "onnx";
  std::ofstream(model / "tokens.txt") << "tokens";
  const auto err = home.home() / "stderr.txt";
  RunningClient client([&] {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
  });
  const Page page(client.first_line());
  const std::string patch = fmt::format(
      R"({{"patch":{{"asr":{{"provider":"local_sense_voice","model_dir":"{}","worker_python":"{}"}}}}}})",
      model.string(), testkit::debian_python3().string());
  EXPECT_TRUE(page.invoke("patch_config", patch).starts_with(R"({"ok":true)"));
  ASSERT_TRUE(testkit::eventually([&] { return !speech.calls("from_sense_voice").empty(); }));
  ::kill(client.pid(), SIGTERM);
  EXPECT_EQ(client.wait(), 0);
  std::ifstream in(err);
  const std::string said{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(said.find("客户端退出清理超时"), std::string::npos) << said;
}

// The usage comes before anything starts: on standard output for --help (exit 0), on standard
// error for an unknown argument (exit 2), with no log line either way.
TEST(ClientProcess, TheUsageComesAloneOnTheRightStreamWithItsCode) {
  testkit::TempHome home;
  struct Case {
    std::vector<std::string> args;
    int status;
    bool on_stdout;
  };
  const Case cases[] = {{{"--help"}, 0, true}, {{"-h"}, 0, true}, {{"--frobnicate"}, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto finished = run_to_end(c.args);
    EXPECT_EQ(finished.status, c.status);
    const std::string& usage = c.on_stdout ? finished.out : finished.err;
    EXPECT_TRUE(usage.starts_with("usage: kestrival-client")) << usage;
    EXPECT_EQ(c.on_stdout ? finished.err : finished.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "kestrival")) << "nothing was touched";
}

// Under a file-size limit a recording's write fails with the file-size error, reported as a full
// disk is, and the client goes on.
TEST(ClientProcess, AFileSizeLimitFailsTheRecordingsWriteAndEndsNothing) {
  testkit::TempHome home;
  RunningClient client([] {
    rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  const Page page(client.first_line());
  land_a_recording(home, page);
  const auto socket = home.data_dir() / "kestrival" / std::string(sim_control_socket_name);
  const auto wav = home.home() / "long.wav";
  testkit::write_wav(wav, std::vector<std::int16_t>(16000 * 4, 1000));
  ASSERT_EQ(ask_sim_control(socket, "hold sw1 " + wav.string()), "ok");
  EXPECT_TRUE(testkit::eventually([&] {
    return page.invoke("get_snapshot").find("写入 WAV 失败: File too large (os error 27)") !=
           std::string::npos;
  }));
  EXPECT_EQ(ask_sim_control(socket, "battery 50"), "ok");
  ::kill(client.pid(), SIGTERM);
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace kestrival::shell
