/*
 * Installs the speech model by downloading its archive, hashing the bytes as they arrive, and
 * unpacking only when the digest matches. download_sensevoice_model drives the steps: fetch passes
 * network chunks through ArchiveDownload to the file and the hasher, then a pool job runs
 * install_unpacked. All work happens in a scratch folder beside the model folder, so the model
 * appears under its final name by a single rename at the end. Reported progress starts at 2,
 * climbs to at most 87 during the download, then goes to 90, 93 and 100.
 */
#include "kestrival/asr/model_install.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "archive.hpp"
#include "file_io.hpp"
#include "kestrival/asr/model_status.hpp"
#include "kestrival/base/crypto.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/net/client.hpp"
#include "kestrival/net/status.hpp"
#include "paths.hpp"
#include "scratch_dir.hpp"

namespace kestrival::asr {
namespace {

namespace stdfs = std::filesystem;

// The digest of the published archive, a build setting; without it (or one given in the source)
// an install fails before anything is fetched.
constexpr std::string_view kBuiltInSha256 = KESTRIVAL_MODEL_SHA256;

// Used as the length when the response has no Content-Length. Only the percentage and the
// displayed size depend on it; 235,000,000 bytes show as 224.1 MB.
constexpr std::uint64_t kAssumedTotal = 235'000'000;
constexpr std::uint8_t kFirstPercent = 2;
constexpr std::uint8_t kLastDownloadPercent = 87;

constexpr std::string_view kReady = "SenseVoiceSmall INT8 模型已就绪";
constexpr std::string_view kStarting = "正在下载 SenseVoiceSmall INT8 (~230 MB)…";
constexpr std::string_view kReceiving = "正在下载模型: {:.1f} / {:.1f} MB";
constexpr std::string_view kVerifying = "正在校验 SHA-256 摘要…";
constexpr std::string_view kUnpacking = "正在解压 SenseVoiceSmall INT8 模型…";
constexpr std::string_view kDone = "SenseVoiceSmall INT8 模型安装完成";
constexpr std::string_view kNoDigest = "此版本未配置语音模型的 SHA-256 摘要，无法校验下载";
constexpr std::string_view kBadStatus = "HTTP 状态异常: {}";
constexpr std::string_view kMismatch = "模型 SHA-256 校验失败: 期望 {}, 实际 {}";
constexpr std::string_view kFilesMissing = "解压后缺少 model.int8.onnx 或 tokens.txt";
constexpr std::string_view kNotEmpty = "模型目录含有其他文件，请选择空目录";

// The download percent: 2 + received * 85 / total, at most 87.
std::uint8_t download_percent(std::uint64_t received, std::uint64_t total) {
  // Splitting the division avoids overflow in received * 85 for large counts. Halfway, 117,500,000
  // of 235,000,000 gives 0 + 42, so 44 percent. `total` must not be 0. More bytes than announced
  // are held at 87 by the cap.
  const std::uint64_t share = received / total * 85 + received % total * 85 / total;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(kLastDownloadPercent, 2 + share));
}

// Streams the archive to `path` and hashes it on the way; gives the digest as hex.
class ArchiveDownload {
 public:
  ArchiveDownload(int fd, const ModelProgress& progress) : fd_(fd), progress_(progress) {}

  // Both callbacks capture `this`, so the object must stay in place until the stream has ended.
  net::BodySink sink() {
    return {[this](const net::ResponseHead& head) { return on_head(head); },
            [this](std::span<const char> chunk, const net::Progress&) { return on_chunk(chunk); }};
  }
  std::optional<net::ResponseHead> refused;  // a status outside 2xx
  std::optional<AsrError> write_error;
  // Finishes the hash, so it is to be called once, after the last chunk.
  std::string digest() { return crypto::hex_encode(hasher_.finish()); }

 private:
  bool on_head(const net::ResponseHead& head) {
    if (!head.is_success()) {
      // Keeps the response head so that fetch can name the HTTP status instead of a generic stream
      // failure.
      refused = head;
      return false;
    }
    // The floor of 1 keeps download_percent from dividing by zero when the announced length is 0.
    total_ = std::max<std::uint64_t>(1, head.content_length().value_or(kAssumedTotal));
    return true;
  }
  bool on_chunk(std::span<const char> chunk) {
    // The digest covers the bytes as received; they are not read back from disk.
    hasher_.update(crypto::byte_view(std::string_view(chunk.data(), chunk.size())));
    if (auto ok = write_fully(fd_, chunk.data(), chunk.size()); !ok) {
      write_error = ok.error();
      return false;
    }
    received_ += chunk.size();
    const std::uint8_t percent = download_percent(received_, total_);
    // Reports only a higher percentage: from 2 up to 87 that is at most 85 calls, however many
    // chunks arrive.
    if (percent > last_percent_) {
      last_percent_ = percent;
      progress_(percent,
                fmt::format(fmt::runtime(kReceiving), received_ / 1048576.0, total_ / 1048576.0));
    }
    return true;
  }

  int fd_;
  // Held by reference, so the caller's callback must outlive the download.
  const ModelProgress& progress_;
  crypto::Sha256Hasher hasher_;
  std::uint64_t total_ = 1;
  std::uint64_t received_ = 0;
  std::uint8_t last_percent_ = kFirstPercent;
};

Result<std::string, AsrError> fetch(const sync::Context& ctx, const ModelSource& source,
                                    const stdfs::path& archive, const ModelProgress& progress) {
  net::ClientOptions options;
  options.stall_limit = source.stall_limit;
  auto client = net::HttpClient::build(std::move(options));
  if (!client) return fail(AsrError::model_download(net::display(client.error())));
  const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_io(errno));
  ArchiveDownload download(fd, progress);
  auto head = client->stream(ctx, net::Request::get(source.url), download.sink());
  // Closes before any result is examined, so no return below leaks the descriptor. The error is
  // kept because some file systems report a failed write only on close.
  const int closed = ::close(fd) == 0 ? 0 : errno;
  // The recorded causes are checked before the stream's own result, since a callback that returned
  // false ended the transfer and knows the more exact reason.
  if (download.refused) {
    return fail(AsrError::model_download(
        fmt::format(fmt::runtime(kBadStatus), net::status_text(download.refused->status))));
  }
  if (download.write_error) return fail(std::move(*download.write_error));
  if (!head) return fail(AsrError::model_download(net::display(head.error())));
  if (closed != 0) return fail(os_io(closed));
  return download.digest();
}

// The blocking part: unpack into the stage, check, and move the model folder into place.
Result<void, AsrError> install_unpacked(const stdfs::path& archive, const stdfs::path& scratch,
                                        const stdfs::path& model_dir) {
  const stdfs::path stage = scratch / "stage";
  if (auto made = fs::create_dir_all(stage); !made) return fail(os_io(made.error().os_code));
  if (auto unpacked = unpack_tar_bz2(archive, stage); !unpacked) return unpacked;
  const stdfs::path folder = stage / kModelArchiveRoot;
  // The unpacked files are checked before model_dir is touched, so an incomplete archive leaves
  // the existing folder as it was.
  if (!is_sensevoice_installed(folder))
    return fail(AsrError::model_download(std::string(kFilesMissing)));
  // Another install may have finished during the download; its model is kept, and this copy goes
  // with the scratch folder.
  if (is_sensevoice_installed(model_dir)) return {};
  // rmdir() removes only an empty folder, so other people's files stop the install instead of
  // being deleted. A folder that does not exist yet is fine.
  if (::rmdir(model_dir.c_str()) != 0 && errno != ENOENT)
    return fail(AsrError::model_download(std::string(kNotEmpty)));
  std::error_code ec;
  stdfs::rename(folder, model_dir, ec);
  if (ec) return fail(AsrError::io_error(ec));
  // The model is already in place, so errors from this tidying are ignored.
  stdfs::remove_all(stage, ec);
  stdfs::remove(archive, ec);
  return {};
}

}  // namespace

// Does the cheap checks first: an installed model returns at once, and a missing or malformed
// digest fails before any folder is created or byte fetched.
Result<void, AsrError> download_sensevoice_model(const sync::Context& ctx, sync::BlockingPool& pool,
                                                 const stdfs::path& model_dir_as_given,
                                                 const ModelProgress& progress,
                                                 const ModelSource& source) {
  // "m/" names the folder m: its working folder goes beside it, not into it.
  const stdfs::path model_dir = without_trailing_separators(model_dir_as_given);
  if (is_sensevoice_installed(model_dir)) {
    progress(100, std::string(kReady));
    return {};
  }
  const std::string expected = source.sha256.value_or(std::string(kBuiltInSha256));
  if (!is_sha256_hex(expected)) return fail(AsrError::message(std::string(kNoDigest)));
  // A bare name such as "m" has no parent part; its parent is the current folder, which needs no
  // creating.
  const stdfs::path parent = model_dir.has_parent_path() ? model_dir.parent_path() : ".";
  if (model_dir.has_parent_path()) {
    if (auto made = fs::create_dir_all(parent); !made) return fail(os_io(made.error().os_code));
  }
  ScratchDir::remove_abandoned(parent);  // a killed download's partial archive
  auto created = ScratchDir::create(parent);
  if (!created) return fail(AsrError::io_error(created.error()));
  // Shared with the unpacking job, which may outlive an abandoned call: the folder goes when
  // both are done with it.
  auto scratch = std::make_shared<ScratchDir>(std::move(*created));
  const stdfs::path archive = scratch->path() / "model.tar.bz2";

  progress(kFirstPercent, std::string(kStarting));
  auto digest = fetch(ctx, source, archive, progress);
  if (!digest) return fail(std::move(digest.error()));
  progress(90, std::string(kVerifying));
  // The comparison comes before unpacking, so the archive reader never sees bytes with the wrong
  // digest.
  if (*digest != expected) {
    std::error_code ignored;
    stdfs::remove(archive, ignored);
    return fail(AsrError::model_download(fmt::format(fmt::runtime(kMismatch), expected, *digest)));
  }
  progress(93, std::string(kUnpacking));
  // The job takes its own copies of the paths, because the caller's locals may be gone if the wait
  // is abandoned. `mutable` is needed to reset the captured pointer.
  auto job = pool.spawn_blocking([archive, scratch, model_dir]() mutable {
    auto done = install_unpacked(archive, scratch->path(), model_dir);
    scratch.reset();  // before the result is delivered, so the caller removes the folder
    return done;
  });
  auto done = job.wait(ctx);
  // There are two layers of failure: the outer one means the wait gave no result, the inner one is
  // install_unpacked's own error.
  if (!done) return fail(AsrError::model_download(sync::display(done.error())));
  if (!*done) return fail(std::move(done->error()));
  progress(100, std::string(kDone));
  return {};
}

}  // namespace kestrival::asr
