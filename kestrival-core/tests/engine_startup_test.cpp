// KestrivalEngine::start against a temporary home and the simulated mouse: its tasks in order,
// the first snapshot, auto-connect, one dictation end to end, and shutdown.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "engine_fixture.hpp"
#include "engine_lifetime.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/base/sync/threads.hpp"
#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/sim/mouse.hpp"
#include "kestrival/testkit/eventually.hpp"

namespace kestrival::core::engine {
namespace {

namespace cb = platform::corebluetooth;
using namespace std::chrono_literals;
using testing::EngineFixture;

bool accepts_connections(const std::filesystem::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

class engine_startup : public testing::HomeFirst, public EngineFixture {
 protected:
  // A configuration file in the temporary home, as the user left it.
  void write_config(bool auto_connect, bool local_provider) {
    config::AppConfig config;
    config.recordings_dir = recordings_dir();
    config.auto_connect_on_launch = auto_connect;
    config.asr.provider =
        local_provider ? asr::AsrProvider::LocalSenseVoice : asr::AsrProvider::Disabled;
    config.asr.model_dir = dir / "no-model";
    config.injection_mode = input::InjectionMode::ClipboardOnly;
    config.voice_macros = macros::default_voice_macros();
    config.macro_preset_version = config::kMacroPresetVersion;
    config.install_id = std::string(32, 'a');
    ASSERT_TRUE(config.save());
  }

  KestrivalEngine& start() {
    auto setup = default_setup();
    setup.clock = &sync::system_clock();
    // Short pauses; the limits are the real ones, which only a fault reaches.
    setup.timings.transport = transport::Timings{}.paced(0.02);
    engine.emplace(KestrivalEngine::start(std::move(setup)).value());
    return *engine;
  }

  std::vector<std::string> task_names() {
    std::lock_guard lock(parts(*engine).runtime->tasks_mutex);
    std::vector<std::string> names;
    for (const auto& task : parts(*engine).runtime->tasks)
      names.push_back(task.name());
    return names;
  }
  // The listed tasks in spawn order: first those that run for the engine's life, then those of
  // `one_shots` that have not ended yet (an ended task is no longer listed), in that order.
  ::testing::AssertionResult tasks_are(const std::vector<std::string>& lasting,
                                       const std::vector<std::string>& one_shots) {
    const auto names = task_names();
    auto fails = [&] {
      return ::testing::AssertionFailure() << fmt::format("listed: {}", fmt::join(names, ", "));
    };
    if (names.size() < lasting.size() || !std::equal(lasting.begin(), lasting.end(), names.begin()))
      return fails();
    auto next = one_shots.begin();
    for (auto name = names.begin() + static_cast<std::ptrdiff_t>(lasting.size());
         name != names.end(); ++name) {
      next = std::find(next, one_shots.end(), *name);
      if (next == one_shots.end()) return fails();
      ++next;
    }
    return ::testing::AssertionSuccess();
  }

  std::shared_ptr<cb::SimRadio> radio = *cb::SimRadio::create(sync::system_clock());
  cb::ScopedBluetoothSystem installed{radio};
};

// A driver that forgot a required port learns which one, at start, before anything runs.
TEST_F(engine_startup, ASetupWithoutARequiredPortIsRefusedByName) {
  struct Case {
    const char* missing;
    std::function<void(EngineSetup&)> drop;
  };
  const Case cases[] = {
      {"keyboard port", [](EngineSetup& s) { s.ports.keyboard = nullptr; }},
      {"clipboard port", [](EngineSetup& s) { s.ports.clipboard = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    auto setup = default_setup();
    c.drop(setup);
    try {
      engine.emplace(KestrivalEngine::start(std::move(setup)).value());
      ADD_FAILURE() << "the engine started";
    } catch (const std::invalid_argument& refused) {
      EXPECT_NE(std::string(refused.what()).find(c.missing), std::string::npos) << refused.what();
    }
  }
}

TEST_F(engine_startup, WithoutAutoConnectTheFirstSnapshotHoldsOneLogLine) {
  write_config(false, false);
  start();
  const auto first = engine->snapshot();
  ASSERT_EQ(first.logs.size(), 1u);
  EXPECT_EQ(first.logs[0].level, LogLevel::Info);
  EXPECT_EQ(first.logs[0].message, "Kestrival 客户端核心引擎已启动");
  EXPECT_EQ(first.connection_status, ConnectionStatus::Disconnected);
  EXPECT_TRUE(
      tasks_are({"mouse-input-fwd", "transport-consumer", "asr-worker", "kestrival-watchdog"},
                {"permission-task"}));
  std::lock_guard lock(parts(*engine).stream_task->mutex);
  EXPECT_TRUE(parts(*engine).stream_task->task);
}

// The mouse's input as the engine forwards it keeps the channels held, which a window that lost
// some of that input is told again.
TEST_F(engine_startup, TheMouseInputForwardedKeepsTheChannelsHeld) {
  using input::MouseInputEvent;
  write_config(false, false);
  start();
  auto seen = engine->subscribe();
  const sync::Context within = sync::Context(sync::system_clock()).child(60s);
  const struct {
    MouseInputEvent input;
    std::vector<std::string> held;
  } steps[] = {
      {MouseInputEvent::Button{"left", true}, {"left"}},
      {MouseInputEvent::Button{"sw3", true}, {"left", "sw3"}},
      {MouseInputEvent::Motion{4, -2}, {"left", "sw3"}},
      {MouseInputEvent::Scroll{-1}, {"left", "sw3"}},
      {MouseInputEvent::Button{"left", false}, {"sw3"}},
      {MouseInputEvent::Button{"right", false}, {"sw3"}},
      {MouseInputEvent::Reset{}, {}},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(parts(*engine).mouse_input_tx.send(step.input));
    // Kept before it is sent: once the window event is out, the channels say it.
    for (;;) {
      auto event = seen.recv(within);
      ASSERT_TRUE(event) << "waited 60 s for the input to be forwarded";
      const auto* forwarded = std::get_if<CoreEvent::MouseInput>(&event->value);
      if (forwarded && forwarded->event == step.input) break;
    }
    EXPECT_EQ(engine->mouse_buttons_held(), step.held);
  }
}

// A client killed while it wrote a file atomically leaves the temporary file beside it. Start
// removes every such leftover of its writers, in each folder the client writes, and nothing else.
TEST_F(engine_startup, StartClearsTheTemporariesOfEveryAtomicWriterInEachFolder) {
  write_config(false, false);
  const auto config_dir = config::AppConfig::config_file_path().parent_path();
  // An earlier process with this one's id (in a PID namespace the client is process 1 at every
  // start) wrote the older naming's; this one's own carry its start too.
  const std::string same_id = std::to_string(::getpid());
  const auto own = [](const std::filesystem::path& target) {
    return fs::unique_tmp_path(target).filename().string();
  };
  // Another client, running beside this one where the single-instance lock cannot be taken: a
  // live process of the same program, whose saves under way stay.
  const pid_t beside = ::fork();
  if (beside == 0) {
    ::pause();
    _exit(0);
  }
  ASSERT_GT(beside, 0);
  const std::string other_client = std::to_string(beside);
  struct Case {
    std::filesystem::path folder;
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {config_dir, "config.json.tmp.2147483647.0", true},
      // A live process with that id is no writer of these folders: the instance lock says so.
      {config_dir, "config.json.tmp.1.4", true},
      {config_dir, "config.json.corrupt.bak.tmp.2147483647.1", true},
      {config_dir, "config.json.tmp." + same_id + ".9", true},
      {config_dir, own(config_dir / "config.json"), false},
      {config_dir, "config.json.tmp." + other_client + ".2", false},
      {config_dir, "other.json.tmp.2147483647.0", false},
      {config_dir, "config.json.tmp.x.0", false},
      {recordings_dir(), "kestrival-a.wav.transcript.json.tmp.2147483647.2", true},
      {recordings_dir(), "kestrival-a.wav.transcript.json.tmp.1.3", true},
      {recordings_dir(), "kestrival-a.wav.transcript.json.tmp." + same_id + ".9", true},
      {recordings_dir(), own(recordings_dir() / "kestrival-a.wav.transcript.json"), false},
      {recordings_dir(), "kestrival-a.wav.transcript.json.tmp." + other_client + ".5", false},
      {recordings_dir(), "notes.json.tmp.2147483647.0", false},  // the folder is the user's
  };
  std::filesystem::create_directories(recordings_dir());
  for (const auto& c : cases)
    std::ofstream(c.folder / c.name) << R"({"cloud_api_key":"sk-1"})";
  start();
  ::kill(beside, SIGKILL);
  ::waitpid(beside, nullptr, 0);
  for (const auto& c : cases)
    EXPECT_EQ(std::filesystem::exists(c.folder / c.name), !c.removed) << c.folder / c.name;
}

TEST_F(engine_startup, StartsItsTasksInOrderConnectsAndRunsADictation) {
  auto mouse = sim::SimMouse::create(*radio, {});
  write_config(true, true);
  start();
  EXPECT_EQ(engine->snapshot().logs.at(0).message, "Kestrival 客户端核心引擎已启动");
  EXPECT_TRUE(
      tasks_are({"mouse-input-fwd", "transport-consumer", "asr-worker", "kestrival-watchdog"},
                {"permission-task", "model-warmup", "auto-connect"}));
  ASSERT_TRUE(testkit::eventually(
      [&] { return engine->snapshot().connection_status == ConnectionStatus::Connected; }));
  EXPECT_EQ(engine->snapshot().diagnostics.transport.connect_attempts, 1u);

  mouse->hold(sim::VoiceKey::Sw1, 60);
  ASSERT_TRUE(testkit::eventually([&] { return engine->snapshot().completed_sessions == 1; }));
  ASSERT_TRUE(testkit::eventually([&] {
    const auto s = engine->snapshot();
    return s.hud.phase == HudPhase::Error || s.hud.phase == HudPhase::Done || !s.hud.visible;
  }));
  std::size_t wavs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(recordings_dir()))
    wavs += entry.path().extension() == ".wav" && !entry.path().string().ends_with(".partial.wav");
  EXPECT_EQ(wavs, 1u);

  auto ended = testkit::run_in_task(sync::Context(sync::system_clock()).child(5s),
                                    [this](const sync::Context& ctx) {
                                      shutdown(*engine, ctx);
                                      return true;
                                    });
  ASSERT_TRUE(ended.recv(testkit::real_time_limit()));
  const auto s = engine->snapshot();
  EXPECT_EQ(s.connection_status, ConnectionStatus::Disconnected);
  EXPECT_FALSE(s.diagnostics.transport.transport_task_running);
  {
    std::lock_guard lock(parts(*engine).stream_task->mutex);
    EXPECT_FALSE(parts(*engine).stream_task->task);
  }
  teardown(*engine);
  mouse.reset();
  // Only the test's own pool and radio are left.
  EXPECT_TRUE(testkit::eventually([] {
    for (const auto& name : sync::live_threads()) {
      if (name != "engine-test-pool" && name != "kestrival-radio") return false;
    }
    return true;
  })) << fmt::format("{}", fmt::join(sync::live_threads(), ", "));
  EXPECT_FALSE(accepts_connections(dir / "ime" / "ime.sock"));
}

}  // namespace
}  // namespace kestrival::core::engine
