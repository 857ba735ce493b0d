// The offline runtime installer against a loopback server serving a wheel built by the test,
// whose uv is a stand-in shell script that logs what it is asked to do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "kestrival/asr/runtime.hpp"
#include "kestrival/base/crypto.hpp"
#include "kestrival/base/scratch_dir.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/testkit/archive.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_size_limit.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/http_server.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::asr::runtime {
namespace {

namespace stdfs = std::filesystem;

// Leaves its process id in $UV_LOG.pid (whole once the file exists), logs its arguments and uv's
// two variables; "venv" makes the interpreter (after waiting for $UV_BLOCK_UNTIL to exist when
// set), "pip" fails with $UV_PIP_FAIL on standard error when set.
constexpr std::string_view kStandInUv = R"SH(#!/bin/sh
printf '%s\n' "$$" > "$UV_LOG.pid.part" && mv "$UV_LOG.pid.part" "$UV_LOG.pid"
printf '%s\n' "$*" >> "$UV_LOG"
printf 'env %s %s\n' "$UV_PYTHON_INSTALL_DIR" "$UV_CACHE_DIR" >> "$UV_LOG"
case "$2" in
  venv)
    if [ -n "$UV_BLOCK_UNTIL" ]; then
      while [ ! -e "$UV_BLOCK_UNTIL" ]; do sleep 0.01; done
    fi
    mkdir -p "$7/bin" && printf '#!/bin/sh\n' > "$7/bin/python" ;;
  pip)
    if [ -n "${UV_PIP_FAIL+set}" ]; then printf '%s' "$UV_PIP_FAIL" >&2; exit 1; fi ;;
esac
)SH";

// Where the installer looks for uv in the wheel; a test that packs it under another name gets a
// "not found in the archive" error.
constexpr std::string_view kUvMember = "uv-0.9.18.data/scripts/uv";

// The metadata entry comes first, so the installer has to pass over an entry to reach uv.
std::string wheel_with(std::string_view member) {
  const testkit::ArchiveEntry files[] = {
      testkit::ArchiveEntry::file("uv-0.9.18.dist-info/METADATA", "Name: uv\n"),
      testkit::ArchiveEntry::file(std::string(member), std::string(kStandInUv)),
  };
  return testkit::zip_archive(files, testkit::ZipMethod::Bzip2);
}

std::string sha256_hex(std::string_view bytes) {
  return crypto::hex_encode(crypto::sha256(crypto::byte_view(bytes)));
}

std::vector<std::string> lines_of(const stdfs::path& path) {
  std::vector<std::string> out;
  // A file that is missing gives an empty list, as the stream then yields no line.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// Entries of `dir` whose names start with ".tmp".
std::vector<stdfs::path> scratch_dirs(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  // The error code turns a missing folder into an empty list.
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(dir, ec)) {
    if (entry.path().filename().native().starts_with(".tmp")) out.push_back(entry.path());
  }
  return out;
}

struct RuntimeInstallTest : ::testing::Test {
  testkit::TempHome home;
  testkit::ScopedEnv env;
  testkit::HttpServer server;
  sync::Context ctx{sync::system_clock()};
  stdfs::path log = home.home() / "uv.log";
  RuntimeSources sources;
  stdfs::path dir = home.home() / "rt";

  void SetUp() override {
    env.set("no_proxy", "*").set("NO_PROXY", "*").set("UV_LOG", log.string());
    sources.package_files = server.url("");
    sources.package_index = "http://index.invalid/simple";
    serve(wheel_with(kUvMember));
  }
  void serve(const std::string& body, int status = 200) {
    // The digest follows the body, so a bad wheel passes the digest check and fails at a later
    // stage, unless the test alters the digest afterwards.
    sources.wheel_sha256 = sha256_hex(body);
    server.route("GET", wheel_path(), testkit::Reply::text(status, body));
  }
  std::string wheel_path() const {
    // Takes the platform tag from the installer's own choice, so the route fits the machine the
    // test runs on.
    return "/packages/py3/u/uv/uv-0.9.18-py3-none-" + std::string(wheel(sources)->platform_tag) +
           ".whl";
  }
  std::string error_of(const Result<stdfs::path, AsrError>& got) const {
    return got ? std::string("<ok>") : display(got.error());
  }
};

TEST_F(RuntimeInstallTest, InstallsThroughBothStepsAndMarksTheRuntime) {
  auto got = install_managed_runtime(ctx, sources);
  ASSERT_TRUE(got) << error_of(got);
  const stdfs::path rt = *runtime_dir();
  EXPECT_EQ(*got, rt / "env/bin/python");
  EXPECT_EQ(installed_python(), *got);
  EXPECT_EQ(testkit::read_file(rt / "installed"), "0.9.18");
  EXPECT_TRUE(scratch_dirs(rt).empty());
  EXPECT_TRUE(stdfs::exists(rt / "install.lock"));

  const auto logged = lines_of(log);
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0], "--no-config venv --managed-python --python 3.11 --allow-existing " +
                           (rt / "env").string());
  EXPECT_EQ(logged[2],
            "--no-config pip install --reinstall --link-mode copy --only-binary :all: "
            "--python " +
                (rt / "env/bin/python").string() +
                " --index-url http://index.invalid/simple sherpa-onnx==1.13.8 "
                "numpy==2.3.3");
  const std::string env_prefix = "env " + (rt / "python").string() + " " + (rt / ".tmp").string();
  EXPECT_TRUE(logged[1].starts_with(env_prefix)) << logged[1];
  EXPECT_TRUE(logged[1].ends_with("/cache")) << logged[1];
  EXPECT_EQ(logged[1].size(), env_prefix.size() + 6 + 6);  // six random characters, "/cache"
  // Both steps share one cache, which lies in the scratch folder and goes away with it.
  EXPECT_EQ(logged[3], logged[1]);

  // Once installed, only the packages are installed again.
  stdfs::remove(log);
  // The old log was removed, so the two lines below belong to this call alone: a single run, the
  // package step.
  ASSERT_TRUE(install_at(ctx, rt, sources));
  const auto again = lines_of(log);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_TRUE(again[0].starts_with("--no-config pip install")) << again[0];
}

TEST_F(RuntimeInstallTest, RemovesWhatAKilledInstallLeftButNotOneInUse) {
  stdfs::create_directories(dir);
  const stdfs::path dead = testkit::abandoned_scratch_dir(dir);
  ASSERT_TRUE(stdfs::exists(dead / "partial"));
  auto in_use = fs::ScratchDir::create(dir);
  ASSERT_TRUE(in_use);
  // Both sides read `<ok>`, as a plain path converts to a successful result.
  EXPECT_EQ(error_of(install_at(ctx, dir, sources)), error_of(python_in(dir)));
  EXPECT_FALSE(stdfs::exists(dead));
  // The installer's own scratch folder is gone too; only the one still held here remains.
  EXPECT_EQ(scratch_dirs(dir), (std::vector<stdfs::path>{in_use->path()}));
}

TEST_F(RuntimeInstallTest, FailedPackageStepShowsItsStandardError) {
  struct Case {
    const char* stderr_text;
    std::string error;
  };
  // The script tests whether the variable is set, not whether it has text, so the empty case fails
  // as well and shows the message with nothing after it. In the first case the trailing newline
  // must be cut.
  const Case cases[] = {
      {"error: no matching wheel\n", "安装离线推理依赖失败：error: no matching wheel"},
      {"", "安装离线推理依赖失败："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    env.set("UV_PIP_FAIL", c.stderr_text);
    EXPECT_EQ(error_of(install_at(ctx, dir, sources)), c.error);
    // Without the marker the runtime does not count as installed, though its interpreter is there.
    EXPECT_FALSE(stdfs::exists(dir / "installed"));
    EXPECT_TRUE(stdfs::exists(python_in(dir)));  // the environment step's work stays
    EXPECT_TRUE(scratch_dirs(dir).empty());
  }
}

TEST_F(RuntimeInstallTest, DownloadFailuresLeaveNothingToRun) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    bool wrong_digest;
    std::string error_start;
  };
  // The cases fail at successive stages: the HTTP status, the digest, the archive format and the
  // search for the member. Apart from the first case the digest matches the body, so it cannot be
  // what stops them.
  const Case cases[] = {
      {"digest off by one character", wheel_with(kUvMember), 200, true,
       "model download failed: 运行时安装工具 SHA-256 校验失败"},
      {"not found", "gone", 404, false, "model download failed: HTTP status 404 Not Found"},
      {"not a zip", "plain text, digest and all", 200, false,
       "model download failed: Unrecognized archive format"},
      {"no uv inside", wheel_with("uv-0.9.18.data/scripts/other"), 200, false,
       "model download failed: uv-0.9.18.data/scripts/uv not found in the archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.body, c.status);
    if (c.wrong_digest) {
      std::string digest = *sources.wheel_sha256;
      // Gives a different character in either case, and one that is still a hex digit, so the
      // length and form of the digest stay right and only the comparison can fail.
      digest[10] = digest[10] == 'a' ? 'b' : 'a';
      sources.wheel_sha256 = digest;
    }
    const std::string error = error_of(install_at(ctx, dir, sources));
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    EXPECT_TRUE(scratch_dirs(dir).empty());
    EXPECT_FALSE(stdfs::exists(log));  // no step ran
    // This walk has no error code and would throw if `dir` were missing; these failures come after
    // the folder is made, unlike the one for a missing digest.
    for (const auto& entry : stdfs::recursive_directory_iterator(dir))
      EXPECT_NE(entry.path().filename(), "uv");
  }
}

TEST_F(RuntimeInstallTest, UvLargerThanTheArchiveRecordsIsNotWrittenPastThatSize) {
  // The archive records 1 MiB while the entry unpacks to 8 MiB. The file limit of 2 MiB leaves
  // room for the recorded size, but would stop a writer that ignored it.
  const std::uint32_t recorded = 1024 * 1024;
  testkit::ArchiveEntry uv =
      testkit::ArchiveEntry::file(std::string(kUvMember), std::string(8 * recorded, '#'));
  uv.recorded_size = recorded;
  const testkit::ArchiveEntry files[] = {uv};
  serve(testkit::zip_archive(files, testkit::ZipMethod::Bzip2));
  // Writing more than the recorded size would fail with "File too large" instead.
  testkit::FileSizeLimit limit(2 * recorded);
  EXPECT_EQ(error_of(install_at(ctx, dir, sources)),
            "model download failed: uv-0.9.18.data/scripts/uv is larger than the 1048576 bytes "
            "the archive records");
  EXPECT_TRUE(scratch_dirs(dir).empty());
  EXPECT_FALSE(stdfs::exists(log));
}

TEST_F(RuntimeInstallTest, WithoutADigestNothingIsCreatedOrFetched) {
  sources.wheel_sha256.reset();  // the built-in one, unknown to this build
  const std::string error = error_of(install_at(ctx, dir, sources));
  EXPECT_EQ(error, "此版本未配置运行时安装工具的 SHA-256 摘要，无法校验下载");
  // The digest is looked for before anything else happens, so not even the runtime folder appears.
  EXPECT_FALSE(stdfs::exists(dir));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RuntimeInstallTest, HeldLockRefusesAtOnce) {
  stdfs::create_directories(dir);
  const int other = ::open((dir / "install.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(other, 0);
  // flock belongs to the open file, so this second descriptor shuts out the installer although
  // both are in one process.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(
      error_of(install_at(ctx, dir, sources)),
      "无法独占离线运行时安装目录：lock acquisition failed because the operation would block");
  EXPECT_TRUE(scratch_dirs(dir).empty());
  EXPECT_TRUE(server.requests().empty());
  ::close(other);
  // Closing the descriptor dropped the lock, so the same call succeeds. The lock file that is left
  // on disk does not block anything by itself.
  EXPECT_TRUE(install_at(ctx, dir, sources));
}

TEST_F(RuntimeInstallTest, SecondInstallWhileOneRunsIsRefused) {
  const stdfs::path release = home.home() / "release";
  // Set before the thread starts, so the first install is sure to wait in its environment step.
  env.set("UV_BLOCK_UNTIL", release.string());
  // Starts as a failure, so an install that never stored its result cannot pass.
  Result<stdfs::path, AsrError> first = fail(AsrError::message("not run"));
  std::thread installer([&] { first = install_at(ctx, dir, sources); });
  ASSERT_TRUE(testkit::eventually([&] { return stdfs::exists(log); }));  // inside the venv step
  EXPECT_EQ(
      error_of(install_at(ctx, dir, sources)),
      "无法独占离线运行时安装目录：lock acquisition failed because the operation would block");
  // The script waits for the file to exist, so an empty one is enough.
  std::ofstream(release) << "";
  // The result is written by the thread and may be read only after the join.
  installer.join();
  EXPECT_TRUE(first) << error_of(first);
  EXPECT_EQ(testkit::read_file(dir / "installed"), "0.9.18");
}

TEST_F(RuntimeInstallTest, AbandonedInstallKillsTheStep) {
  // This file is never made, so the step cannot finish by itself and must be killed.
  env.set("UV_BLOCK_UNTIL", (home.home() / "never").string());
  // A child context, so that stopping it does not stop the fixture's own.
  const sync::Context caller = ctx.child();
  bool cancelled = false;
  std::thread installer([&] {
    try {
      (void)install_at(caller, dir, sources);
    } catch (const sync::Cancelled&) {
      cancelled = true;
    }
  });
  ASSERT_TRUE(testkit::eventually([&] { return stdfs::exists(log.string() + ".pid"); }));
  caller.stop();
  installer.join();
  EXPECT_TRUE(cancelled);
  const int pid = std::stoi(testkit::read_file(log.string() + ".pid"));
  // Signal 0 sends nothing and only asks whether the process exists. ESRCH needs it to be reaped
  // as well, since a zombie still counts as existing; hence the repeated tries.
  EXPECT_TRUE(testkit::eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
  EXPECT_TRUE(scratch_dirs(dir).empty());
  EXPECT_FALSE(stdfs::exists(dir / "installed"));
}

}  // namespace
}  // namespace kestrival::asr::runtime
