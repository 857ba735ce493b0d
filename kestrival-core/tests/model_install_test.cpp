// The local model installation end to end: a model archive and a uv wheel made by the test,
// served on loopback; the uv inside is a stand-in script and the recognition worker a scripted
// stand-in, so every progress event, the settings follow-up and each failure can be seen.
#include "kestrival/core/engine/flows/model_install.hpp"

#include <fmt/format.h>

#include <fstream>
#include <future>
#include <thread>

#include "engine_fixture.hpp"
#include "kestrival/base/crypto.hpp"
#include "kestrival/testkit/archive.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/fake_worker.hpp"
#include "kestrival/testkit/http_server.hpp"

namespace kestrival::core::engine {
namespace {

namespace stdfs = std::filesystem;
using testkit::ArchiveEntry;

const std::string kRoot(asr::kModelArchiveRoot);

// "venv" makes an interpreter that runs $FAKE_PYTHON (after $UV_BLOCK_UNTIL exists, when set,
// leaving $UV_BLOCK_UNTIL.waiting meanwhile); "pip" fails with $UV_PIP_FAIL when set.
constexpr std::string_view kStandInUv = R"SH(#!/bin/sh
case "$2" in
  venv)
    if [ -n "$UV_BLOCK_UNTIL" ]; then
      : > "$UV_BLOCK_UNTIL.waiting"
      while [ ! -e "$UV_BLOCK_UNTIL" ]; do sleep 0.01; done
    fi
    mkdir -p "$7/bin" && printf '#!/bin/sh\nexec "%s" "$@"\n' "$FAKE_PYTHON" > "$7/bin/python"
    chmod 755 "$7/bin/python" ;;
  pip)
    if [ -n "${UV_PIP_FAIL+set}" ]; then printf '%s' "$UV_PIP_FAIL" >&2; exit 1; fi ;;
esac
)SH";

// The archives are built at run time, so their digests are computed here and not written down as
// constants.
std::string sha256_hex(std::string_view bytes) {
  return crypto::hex_encode(crypto::sha256(crypto::byte_view(bytes)));
}

// The contents can be short words because a scripted worker takes the place of real recognition;
// the file names must match those put_model writes.
std::string model_archive() {
  const ArchiveEntry entries[] = {ArchiveEntry::dir(kRoot),
                                  ArchiveEntry::file(kRoot + "/model.int8.onnx", "onnx"),
                                  ArchiveEntry::file(kRoot + "/tokens.txt", "tokens")};
  return testkit::tar_bz2(entries);
}

// A wheel is a zip file that keeps its programs under a .data/scripts directory. The version in
// this path also appears in wheel_path, so the two must change together.
std::string uv_wheel() {
  const ArchiveEntry files[] = {
      ArchiveEntry::file("uv-0.9.18.data/scripts/uv", std::string(kStandInUv))};
  return testkit::zip_archive(files, testkit::ZipMethod::Store);
}

struct Progress {
  unsigned percent;
  std::string detail;
  bool operator==(const Progress&) const = default;
};

// Lets gtest print the percentage and text of each event when two progress lists differ.
std::ostream& operator<<(std::ostream& os, const Progress& p) {
  return os << p.percent << " " << p.detail;
}

// The percentages follow the order of the flow. kPresent belongs to a model already on disk; a
// fresh download ends at the same 75 with another text.
const Progress kPresent{75, "SenseVoiceSmall INT8 模型已就绪"};
const Progress kVerify{77, "正在验证本地模型与推理环境…"};
const Progress kRuntime{80, "正在安装独立 Python、NumPy 与 SenseVoice 运行时…"};
const Progress kStartWorker{96, "正在加载模型并等待推理进程就绪…"};
const Progress kReady{100, "离线推理环境已加载模型，可断网使用"};

// SetUp builds the archive and wheel and serves them on the loopback server, and setup() points
// the engine's sources at that server with matching digests. A test adjusts the setup or the
// replies, calls build, then run, and reads the events with progress.
class ModelInstallTest : public testing::EngineFixture {
 public:
  void SetUp() override {
    env.set("no_proxy", "*").set("NO_PROXY", "*").set("FAKE_PYTHON", worker.program().string());
    archive = model_archive();
    serve_model(testkit::Reply::text(200, archive));
    wheel = uv_wheel();
    server.route("GET", wheel_path(), testkit::Reply::text(200, wheel));
  }
  // Needs the archive and wheel that SetUp made, since their digests go into the sources. The
  // named interpreter works by default, so a test that wants the runtime installed must replace or
  // reset worker_python.
  EngineSetup setup() {
    auto s = default_setup();
    s.config.asr.provider = asr::AsrProvider::LocalSenseVoice;
    s.config.asr.model_dir = model_dir();
    s.config.asr.worker_python = worker.program();
    s.ports.model_source.url = server.url("/model.tar.bz2");
    s.ports.model_source.sha256 = sha256_hex(archive);
    s.ports.runtime_sources.package_files = server.url("");
    s.ports.runtime_sources.package_index = "http://index.invalid/simple";
    s.ports.runtime_sources.wheel_sha256 = sha256_hex(wheel);
    return s;
  }
  void serve_model(testkit::Reply reply) { server.route("GET", "/model.tar.bz2", reply); }
  std::string wheel_path() const {
    // The platform tag depends on the machine, so it is asked from the runtime code; a fixed file
    // name would fit one platform.
    return "/packages/py3/u/uv/uv-0.9.18-py3-none-" +
           std::string(asr::runtime::wheel(sources_with_digest())->platform_tag) + ".whl";
  }
  asr::runtime::RuntimeSources sources_with_digest() const {
    asr::runtime::RuntimeSources sources;
    // The digest is a filler of the length of a SHA-256 in hex; the caller uses nothing but the
    // platform tag.
    sources.wheel_sha256 = std::string(64, '0');
    return sources;
  }
  stdfs::path model_dir() const { return dir / "models" / "sensevoice"; }
  // Leaves the two model files in place, so the flow reports the model as present and goes
  // straight to checking the worker.
  void put_model() {
    stdfs::create_directories(model_dir());
    std::ofstream(model_dir() / "model.int8.onnx") << "onnx";
    std::ofstream(model_dir() / "tokens.txt") << "tokens";
  }
  // Success becomes "<ok>" and a failure its own text, so one string comparison covers both
  // outcomes.
  std::string run() {
    auto done = download_local_model(*engine, engine->context());
    return done ? std::string("<ok>") : done.error();
  }
  std::vector<Progress> progress() {
    std::vector<Progress> out;
    for (auto& event : drain_events()) {
      if (auto* p = std::get_if<CoreEvent::ModelProgress>(&event.value))
        out.push_back({p->percent, p->detail});
    }
    return out;
  }
  // Reads the configuration the engine holds in memory; config.json on disk is checked separately
  // by the tests that care about it.
  std::optional<stdfs::path> saved_interpreter() {
    return with_state([](EngineInner& s) { return s.config.asr.worker_python; });
  }

  testkit::TempHome home;
  testkit::ScopedEnv env;
  testkit::HttpServer server;
  testkit::FakeWorker worker{{}};
  std::string archive;
  std::string wheel;
};

TEST_F(ModelInstallTest, ModelPresentAndWorkerStartingReportsOnlyThreeSteps) {
  put_model();
  build(setup());
  EXPECT_EQ(run(), "<ok>");
  EXPECT_EQ(progress(), (std::vector<Progress>{kPresent, kVerify, kReady}));
  // With the model on disk and a worker that starts, neither the archive nor the wheel may be
  // requested.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(saved_interpreter(), worker.program());  // the configuration is never touched
}

TEST_F(ModelInstallTest, InstallsTheModelThenStartsTheWorker) {
  build(setup());
  EXPECT_EQ(run(), "<ok>");
  const auto got = progress();
  // The size is divided by 1048576 and shown with one decimal, so 524288 bytes would read 0.5.
  // Both numbers are equal because the expected event is the one for the finished download.
  const std::string mib = fmt::format("正在下载模型: {:.1f} / {:.1f} MB",
                                      archive.size() / 1048576.0, archive.size() / 1048576.0);
  EXPECT_EQ(got, (std::vector<Progress>{{1, "正在下载 SenseVoiceSmall INT8 (~230 MB)…"},
                                        {65, mib},
                                        {67, "正在校验 SHA-256 摘要…"},
                                        {69, "正在解压 SenseVoiceSmall INT8 模型…"},
                                        {75, "SenseVoiceSmall INT8 模型安装完成"},
                                        kVerify,
                                        kReady}));
  EXPECT_TRUE(stdfs::exists(model_dir() / "model.int8.onnx"));
  // The engine's own status must follow the installation without being rebuilt.
  EXPECT_TRUE(with_state([](EngineInner& s) { return s.model_status.installed; }));
}

TEST_F(ModelInstallTest, AFailedWorkerCheckInstallsTheRuntimeAndClearsTheNamedInterpreter) {
  put_model();
  auto s = setup();
  // An interpreter that does not exist makes the worker check fail, which is what leads the flow
  // on to install the runtime.
  s.config.asr.worker_python = dir / "no-such-python";
  build(std::move(s));
  EXPECT_EQ(run(), "<ok>");
  EXPECT_EQ(progress(), (std::vector<Progress>{kPresent, kVerify, kRuntime, kStartWorker, kReady}));
  // The failed name must be cleared once the new runtime works.
  EXPECT_EQ(saved_interpreter(), std::nullopt);
  EXPECT_TRUE(stdfs::exists(*asr::runtime::runtime_dir() / "installed"));
  std::ifstream saved(dir / "config" / "config.json");
  // The empty braces are the end iterator, so the whole file is read. Searching the raw text shows
  // that the cleared name was also saved to disk.
  const std::string text((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_EQ(text.find("no-such-python"), std::string::npos);
}

TEST_F(ModelInstallTest, AnInterpreterTheUserChangedDuringTheInstallationStays) {
  put_model();
  auto s = setup();
  s.config.asr.worker_python = dir / "no-such-python";
  build(std::move(s));
  const stdfs::path gate = dir / "gate";
  env.set("UV_BLOCK_UNTIL", gate.string());
  auto done = std::async(std::launch::async, [&] { return run(); });
  ASSERT_TRUE(testkit::eventually([&] { return stdfs::exists(gate.string() + ".waiting"); }));
  // This must come before the gate opens, or the flow could finish and clear the old name first.
  with_state([&](EngineInner& st) { st.config.asr.worker_python = worker.program(); });
  std::ofstream(gate) << "";
  EXPECT_EQ(done.get(), "<ok>");
  // The setting no longer holds the name that failed, so the flow must leave the newer choice
  // alone.
  EXPECT_EQ(saved_interpreter(), worker.program());
}

TEST_F(ModelInstallTest, WithoutANamedInterpreterTheConfigurationIsNeverTouched) {
  put_model();
  auto s = setup();
  // With no interpreter named and no runtime installed yet, the check fails and the runtime is
  // installed. There is no name to clear afterwards, so no configuration file may appear.
  s.config.asr.worker_python.reset();
  build(std::move(s));
  EXPECT_EQ(run(), "<ok>");
  EXPECT_EQ(progress(), (std::vector<Progress>{kPresent, kVerify, kRuntime, kStartWorker, kReady}));
  EXPECT_FALSE(stdfs::exists(dir / "config" / "config.json"));
}

TEST_F(ModelInstallTest, ASecondCallWhileOneRunsIsBusyAtOnce) {
  testkit::Reply stalled = testkit::Reply::text(200, archive);
  // Ten bytes are sent and the rest is held back, which keeps the first call in its download for
  // as long as the test needs.
  stalled.stall_after = 10;
  serve_model(stalled);
  build(setup());
  auto first = std::async(std::launch::async, [&] { return run(); });
  // Once the server has seen the request, the first call is certain to be running, so the second
  // call cannot win the race.
  ASSERT_EQ(server.wait_for_requests(1).size(), 1u);
  EXPECT_EQ(run(), "离线模型正在下载中，请勿重复触发");
  server.release_stalled();
  EXPECT_EQ(first.get(), "<ok>");
}

TEST_F(ModelInstallTest, AStalledServerEndsTheDownload) {
  testkit::Reply stalled = testkit::Reply::text(200, archive);
  stalled.stall_after = 10;
  serve_model(stalled);
  auto s = setup();
  // Shortens the wait so that the test ends soon after the ten bytes arrive.
  s.timings.model_download_stall = std::chrono::seconds(1);
  build(std::move(s));
  const std::string answer = run();
  EXPECT_TRUE(answer.starts_with("model download failed: ")) << answer;
  // A broken download must not leave a model directory behind.
  EXPECT_FALSE(stdfs::exists(model_dir()));
  // The lock is free again.
  server.release_stalled();
  EXPECT_EQ(run(), "<ok>");
}

TEST_F(ModelInstallTest, FailuresEndTheFlowWithTheirText) {
  struct Case {
    std::string name;
    std::function<void(ModelInstallTest&, EngineSetup&)> arrange;
    std::string answer;  // exact, or a prefix when it ends with "…"
  };
  // The cases fail at different stages: the HTTP status, the archive digest, the target directory,
  // the package step of uv and the wheel digest.
  const Case cases[] = {
      {"status",
       [](ModelInstallTest& t, EngineSetup&) { t.serve_model(testkit::Reply::text(404, "gone")); },
       "model download failed: HTTP 状态异常: 404 Not Found"},
      {"digest",
       [](ModelInstallTest& t, EngineSetup& s) {
         // Changes the digest the engine expects and not the bytes served, so the message quotes
         // this value as expected and the archive's own digest as actual.
         s.ports.model_source.sha256 = std::string(64, '0');
         (void)t;
       },
       "model download failed: 模型 SHA-256 校验失败: 期望 " + std::string(64, '0') + ", 实际 " +
           sha256_hex(archive)},
      {"other files",
       [](ModelInstallTest& t, EngineSetup&) {
         stdfs::create_directories(t.model_dir());
         // A file that is not part of the model makes the flow refuse the directory.
         std::ofstream(t.model_dir() / "notes.txt") << "mine";
       },
       "model download failed: 模型目录含有其他文件，请选择空目录"},
      {"package step",
       [](ModelInstallTest& t, EngineSetup& s) {
         t.put_model();
         // Without a named interpreter the flow goes on to install the runtime, the stage this
         // case needs to reach.
         s.config.asr.worker_python.reset();
         t.env.set("UV_PIP_FAIL", "no wheel for this platform");
       },
       "安装离线推理依赖失败：no wheel for this platform"},
      {"wheel digest",
       [](ModelInstallTest& t, EngineSetup& s) {
         t.put_model();
         s.config.asr.worker_python.reset();
         s.ports.runtime_sources.wheel_sha256 = std::string(64, 'a');
       },
       "model download failed: 运行时安装工具 SHA-256 校验失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    // Model files or notes left by an earlier case would change the path taken, such as skipping
    // the download, so each case starts without the directory.
    stdfs::remove_all(model_dir());
    serve_model(testkit::Reply::text(200, archive));
    auto s = setup();
    // Runs after setup so that a case can overwrite the sources, and before build so that the
    // engine receives the change.
    c.arrange(*this, s);
    build(std::move(s));
    EXPECT_EQ(run(), c.answer);
    // Otherwise the package step would go on failing in the cases that follow.
    env.unset("UV_PIP_FAIL");
  }
}

TEST_F(ModelInstallTest, AWorkerThatStillDoesNotStartAnswersItsErrorWithTheRuntimeInstalled) {
  put_model();
  auto s = setup();
  s.config.asr.worker_python = dir / "no-such-python";
  build(std::move(s));
  // Set before run, so the interpreter script that uv writes points to a program that does not
  // exist. The installation itself succeeds and the worker start after it fails.
  env.set("FAKE_PYTHON", (dir / "no-such-python").string());
  const std::string answer = run();
  EXPECT_NE(answer, "<ok>");
  // The list ends at 96: the ready event is not sent when the worker fails to start.
  EXPECT_EQ(progress(), (std::vector<Progress>{kPresent, kVerify, kRuntime, kStartWorker}));
  EXPECT_TRUE(stdfs::exists(*asr::runtime::runtime_dir() / "installed"));
  // The named interpreter is cleared after a successful start, so a failed one leaves the setting
  // as it was.
  EXPECT_EQ(saved_interpreter(), dir / "no-such-python");
}

}  // namespace
}  // namespace kestrival::core::engine
