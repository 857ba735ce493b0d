// The offline runtime installer: a pinned uv wheel, checked and unpacked, then two uv steps.
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "archive.hpp"
#include "file_io.hpp"
#include "kestrival/asr/runtime.hpp"
#include "kestrival/base/crypto.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/net/client.hpp"
#include "paths.hpp"
#include "scratch_dir.hpp"

namespace kestrival::asr::runtime {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kEnvStep = "准备独立 Python";
constexpr std::string_view kPackagesStep = "安装离线推理依赖";
constexpr std::string_view kLockFailed = "无法独占离线运行时安装目录：";
constexpr std::string_view kWouldBlock =
    "lock acquisition failed because the operation would block";
constexpr std::string_view kLockIo = "lock acquisition failed due to I/O error";
constexpr std::string_view kMismatch = "运行时安装工具 SHA-256 校验失败";
constexpr std::string_view kNoDigest = "此版本未配置运行时安装工具的 SHA-256 摘要，无法校验下载";
[[maybe_unused]] constexpr std::string_view kNoWheel = "当前系统没有可用的离线运行时安装工具";
// Takes the step's name, then the tool's trimmed error output.
constexpr std::string_view kStepFailed = "{}失败：{}";

// A uv wheel is some tens of megabytes; far more is not the wheel.
constexpr std::uint64_t kMaxWheelBytes = 256ull * 1024 * 1024;
// Limit handed to command.output for what one uv step may print, 8 MiB.
constexpr std::size_t kMaxStepOutput = 8 * 1024 * 1024;

// The digest of the wheel for the system this build targets is a build setting, empty unless a
// packager sets it (fail closed).
#if defined(__APPLE__) && defined(__x86_64__)
constexpr PinnedWheel kWheel{"macosx_10_12_x86_64", KESTRIVAL_UV_WHEEL_SHA256};
#elif defined(__APPLE__) && defined(__aarch64__)
constexpr PinnedWheel kWheel{"macosx_11_0_arm64", KESTRIVAL_UV_WHEEL_SHA256};
#elif defined(__linux__) && defined(__x86_64__)
// The tag becomes part of the file name in wheel_url, so tag and digest must describe the same
// wheel.
constexpr PinnedWheel kWheel{"manylinux_2_17_x86_64.manylinux2014_x86_64",
                             KESTRIVAL_UV_WHEEL_SHA256};
#elif defined(__linux__) && defined(__aarch64__)
constexpr PinnedWheel kWheel{"manylinux_2_17_aarch64.manylinux2014_aarch64",
                             KESTRIVAL_UV_WHEEL_SHA256};
#else
#define KESTRIVAL_NO_UV_WHEEL
#endif

// The lock file's descriptor; closing it releases the lock.
class LockFile {
 public:
  // Takes ownership of an open descriptor; the destructor closes it.
  explicit LockFile(int fd) : fd_(fd) {}
  // A copy would close the same descriptor a second time and drop the lock while the other object
  // still relied on it.
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Gives one process at a time the right to install into `dir`. The lock belongs to the open
// descriptor, not to the file's existence, so install.lock stays behind and a killed process
// leaves no stale lock.
Result<std::unique_ptr<LockFile>, AsrError> lock_dir(const stdfs::path& dir) {
  // O_CLOEXEC matters here: a uv child that inherited the descriptor would keep the lock held
  // after this process closed it.
  const int fd = ::open((dir / "install.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_io(errno));
  // Owned before flock() is tried, so the failure path below closes the descriptor as well.
  auto lock = std::make_unique<LockFile>(fd);
  // LOCK_NB makes a second installer fail at once with a message instead of waiting for the first
  // one to finish.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::string_view why = errno == EWOULDBLOCK ? kWouldBlock : kLockIo;
    return fail(AsrError::message(std::string(kLockFailed) + std::string(why)));
  }
  return lock;
}

std::string wheel_url(const RuntimeSources& sources, std::string_view tag) {
  return fmt::format("{}/packages/py3/u/uv/uv-{}-py3-none-{}.whl", sources.package_files,
                     kUvVersion, tag);
}

Result<std::string, AsrError> fetch_wheel(const sync::Context& ctx, const std::string& url,
                                          std::chrono::seconds timeout) {
  net::ClientOptions options;
  options.timeout = timeout;
  auto client = net::HttpClient::build(options);
  if (!client) return fail(AsrError::model_download(net::display(client.error())));
  auto request = net::Request::get(url);
  // The whole body is held in memory, so the limit also bounds what an oversized reply can take
  // up.
  request.max_body_bytes(kMaxWheelBytes);
  auto reply = client->send(ctx, request);
  if (!reply) return fail(AsrError::model_download(net::display(reply.error())));
  if (!reply->head.is_success())
    return fail(AsrError::model_download(net::display(net::status_error(reply->head))));
  return std::move(reply->body);
}

// The checked wheel's uv executable, as scratch/uv with mode 0700.
Result<stdfs::path, AsrError> extract_uv(std::string_view wheel_bytes, const stdfs::path& scratch) {
  const stdfs::path uv = scratch / "uv";
  // Wheels keep their executables under "<name>-<version>.data/scripts/", so a change of
  // kUvVersion changes this member name along with the URL.
  const std::string member = fmt::format("uv-{}.data/scripts/{}", kUvVersion, "uv");
  if (auto done = extract_zip_member(wheel_bytes, member, uv); !done) return fail(done.error());
  // The file must be made executable before run_steps can start it; 0700 lets only its owner do
  // so.
  if (::chmod(uv.c_str(), 0700) != 0) return fail(os_io(errno));
  return uv;
}

bool regular_file_exists(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_regular_file(path, ec);
}

// Creates the environment if needed, then installs the packages into it. The second step runs on
// every install, so a repeated install also refreshes an environment that already has its
// interpreter.
Result<void, AsrError> run_steps(const sync::Context& ctx, const stdfs::path& uv,
                                 const stdfs::path& dir, const stdfs::path& scratch,
                                 const RuntimeSources& sources) {
  const stdfs::path python = python_in(dir);
  if (!regular_file_exists(python)) {
    auto venv = uv_command(uv, dir, scratch);
    // An earlier attempt may have left env without a working interpreter; --allow-existing lets uv
    // build on that folder instead of refusing it.
    venv.args({"venv", "--managed-python", "--python", std::string(kPythonVersion),
               "--allow-existing", (dir / "env").string()});
    if (auto done = run(ctx, venv, kEnvStep); !done) return done;
  }
  auto pip = uv_command(uv, dir, scratch);
  // Copying matters because uv's cache lies in the scratch folder, which is deleted afterwards:
  // links into it would break. --only-binary :all: refuses source packages, so nothing is compiled
  // on the user's machine.
  pip.args({"pip", "install", "--reinstall", "--link-mode", "copy", "--only-binary",
            ":all:", "--python", python.string(), "--index-url", sources.package_index});
  for (std::string_view package : kPackages)
    pip.arg(std::string(package));
  return run(ctx, pip, kPackagesStep);
}

}  // namespace

// A digest in the sources replaces the built-in one. The format check comes after that choice, so
// an empty or malformed digest from either place fails here, before any download.
Result<PinnedWheel, AsrError> wheel(const RuntimeSources& sources) {
#ifdef KESTRIVAL_NO_UV_WHEEL
  (void)sources;
  return fail(AsrError::message(std::string(kNoWheel)));
#else
  PinnedWheel pinned = kWheel;
  if (sources.wheel_sha256) pinned.sha256 = *sources.wheel_sha256;
  if (!is_sha256_hex(pinned.sha256)) return fail(AsrError::message(std::string(kNoDigest)));
  return pinned;
#endif
}

// --no-config makes uv ignore configuration files found on the machine. The interpreter goes under
// `dir`, where it must remain for the environment to work, while the cache goes into the scratch
// folder and disappears with it.
process::Command uv_command(const stdfs::path& uv, const stdfs::path& dir,
                            const stdfs::path& scratch) {
  process::Command command(uv);
  command.arg("--no-config")
      .env("UV_PYTHON_INSTALL_DIR", (dir / "python").string())
      .env("UV_CACHE_DIR", (scratch / "cache").string());
  return command;
}

Result<void, AsrError> run(const sync::Context& ctx, const process::Command& command,
                           std::string_view step) {
  // output() kills the child when the wait is abandoned (its Child goes with the stack).
  auto output = command.output(ctx, kMaxStepOutput);
  if (!output) return fail(os_io(output.error().os_code));
  if (output->status.success()) return {};
  // A tool's output need not be valid UTF-8, so it is converted before it goes into the message.
  const std::string stderr_text = lossy_text(output->stderr_bytes);
  return fail(
      AsrError::message(fmt::format(fmt::runtime(kStepFailed), step, text::trim(stderr_text))));
}

// Runs the whole install into `dir` and gives the interpreter's path. Locals are destroyed in
// reverse order, so the scratch folder is removed while the lock is still held.
Result<stdfs::path, AsrError> install_at(const sync::Context& ctx, const stdfs::path& dir,
                                         const RuntimeSources& sources) {
  // Comes before any folder is made, so a build or system without a usable wheel leaves the disk
  // untouched.
  auto pinned = wheel(sources);
  if (!pinned) return fail(std::move(pinned.error()));
  if (auto made = fs::create_dir_all(dir); !made) return fail(os_io(made.error().os_code));
  // Must precede remove_abandoned: without the lock, the cleanup could meet the scratch folder of
  // an install that is still running. The lock is held until this function returns.
  auto lock = lock_dir(dir);
  if (!lock) return fail(std::move(lock.error()));
  ScratchDir::remove_abandoned(dir);  // a killed install's download cache and wheel
  auto scratch = ScratchDir::create(dir);
  if (!scratch) return fail(AsrError::io_error(scratch.error()));

  auto body = fetch_wheel(ctx, wheel_url(sources, pinned->platform_tag), sources.download_timeout);
  if (!body) return fail(std::move(body.error()));
  // The digest is compared before extract_uv, so no part of a mismatching wheel is unpacked or
  // run.
  if (crypto::hex_encode(crypto::sha256(crypto::byte_view(*body))) != pinned->sha256)
    return fail(AsrError::model_download(std::string(kMismatch)));
  auto uv = extract_uv(*body, scratch->path());
  if (!uv) return fail(std::move(uv.error()));
  if (auto done = run_steps(ctx, *uv, dir, scratch->path(), sources); !done)
    return fail(std::move(done.error()));
  // Written last, after both uv steps have succeeded, so a failed first install leaves no marker.
  // It holds the uv version used.
  if (auto marked = fs::write_atomic(dir / "installed", kUvVersion); !marked)
    return fail(os_io(marked.error().os_code));
  return python_in(dir);
}

Result<stdfs::path, AsrError> install_managed_runtime(const sync::Context& ctx,
                                                      const RuntimeSources& sources) {
  auto dir = runtime_dir();
  if (!dir) return fail(std::move(dir.error()));
  return install_at(ctx, *dir, sources);
}

}  // namespace kestrival::asr::runtime
