// The verified firmware download: streamed to a partial file while hashed, kept only when digest
// and size match.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "exchange.hpp"
#include "kestrival/base/crypto.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/op_lock.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/core/update/client.hpp"
#include "texts.hpp"

namespace kestrival::core::update {
namespace {

std::string os_text(int code) {
  return fs::display(fs::os_error(code));
}

// The partial file, written through a plain descriptor so that every failure has its errno.
class PartialFile {
 public:
  [[nodiscard]] static Result<PartialFile, std::string> create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(texts::partial_not_created(os_text(errno)));
    return PartialFile(fd);
  }
  PartialFile(PartialFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PartialFile& operator=(PartialFile&&) = delete;
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  [[nodiscard]] Result<void, std::string> write_all(std::span<const char> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(texts::write_failed(os_text(errno)));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  [[nodiscard]] Result<void, std::string> close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return fail(texts::write_failed(os_text(errno)));
    return {};
  }

 private:
  explicit PartialFile(int fd) : fd_(fd) {}
  int fd_;
};

// What the body sink collects while the reply streams in.
struct Download {
  const FirmwareArtifact& artifact;
  const std::filesystem::path& partial;
  const DownloadProgress& progress;
  std::optional<PartialFile> file{};
  crypto::Sha256Hasher hasher{};
  std::uint64_t written = 0;
  std::uint64_t total = 1;
  std::optional<std::string> failure{};  // ours, not the HTTP client's
};

bool on_head(Download& d, const net::ResponseHead& head) {
  if (!head.is_success()) return false;
  d.total = head.content_length().value_or(d.artifact.size);
  if (d.total == 0) d.total = 1;
  auto file = PartialFile::create(d.partial);
  if (!file) {
    d.failure = std::move(file.error());
    return false;
  }
  d.file.emplace(std::move(*file));
  return true;
}

bool on_chunk(Download& d, std::span<const char> chunk) {
  d.hasher.update(crypto::byte_view(std::string_view(chunk.data(), chunk.size())));
  if (auto wrote = d.file->write_all(chunk); !wrote) {
    d.failure = std::move(wrote.error());
    return false;
  }
  d.written += chunk.size();
  if (d.progress) d.progress(d.written, d.total);
  return true;
}

// The texts of a transfer that did not bring the whole body.
std::string transfer_failure(const net::Error& error) {
  if (!detail::after_head(error)) return texts::download_failed(net::display(error));
  if (error.status < 200 || error.status > 299) return texts::download_status(error.status);
  return texts::download_cut(net::display(error));
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Digest, then size; a file that fails either is deleted.
Result<void, std::string> verify(Download& d) {
  const std::string actual = crypto::hex_encode(d.hasher.finish());
  if (!text::eq_ignore_ascii_case(text::trim(d.artifact.sha256), actual)) {
    remove_quietly(d.partial);
    return fail(texts::digest_mismatch(d.artifact.sha256, actual));
  }
  if (d.artifact.size != 0 && d.artifact.size != d.written) {
    remove_quietly(d.partial);
    return fail(texts::size_mismatch(d.artifact.size, d.written));
  }
  return {};
}

constexpr std::string_view kPartialSuffix = ".partial";

// The partial file of `destination`: its whole name followed by ".partial". Replacing the
// extension instead would give destinations that differ only in extension one partial file.
std::filesystem::path partial_of(const std::filesystem::path& destination) {
  std::filesystem::path partial = destination;
  partial += kPartialSuffix;
  return partial;
}

// A destination with this ending could be another download's partial file, which that download
// would replace, or delete as a leftover, while this one keeps it.
bool named_like_partial(const std::filesystem::path& destination) {
  return destination.filename().native().ends_with(kPartialSuffix);
}

// The lock of one partial file, shared by the calls that download through it now.
std::shared_ptr<sync::OpLock> partial_lock(const std::filesystem::path& partial) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::weak_ptr<sync::OpLock>> locks;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(partial, ec).lexically_normal();
  if (ec) key = partial.lexically_normal();
  std::lock_guard guard(mutex);
  std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<sync::OpLock>& slot = locks[key];
  std::shared_ptr<sync::OpLock> lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<sync::OpLock>();
    slot = lock;
  }
  return lock;
}

}  // namespace

Result<std::filesystem::path, std::string> UpdateClient::download_verified(
    const sync::Context& ctx, const FirmwareArtifact& artifact,
    const std::filesystem::path& destination, const DownloadProgress& progress) const {
  if (named_like_partial(destination)) {
    return fail(texts::destination_like_partial(text::lossy_utf8(destination.filename().native())));
  }
  const std::filesystem::path partial = partial_of(destination);
  const std::shared_ptr<sync::OpLock> lock = partial_lock(partial);
  const auto turn = lock->lock(ctx);
  if (!turn) return fail(texts::download_failed(sync::display(sync::WaitStatus::TimedOut)));
  if (const auto folder = destination.parent_path(); !folder.empty()) {
    if (auto made = fs::create_dir_all(folder); !made) {
      return fail(texts::download_dir_failed(fs::display(made.error())));
    }
  }
  remove_quietly(partial);  // left by an earlier run that was cut

  Download d{.artifact = artifact, .partial = partial, .progress = progress};
  net::BodySink sink;
  sink.on_head = [&d](const net::ResponseHead& head) { return on_head(d, head); };
  sink.on_chunk = [&d](std::span<const char> chunk, const net::Progress&) {
    return on_chunk(d, chunk);
  };
  const auto head = http_.stream(ctx, net::Request::get(artifact.url), sink);
  if (d.failure) return fail(std::move(*d.failure));
  if (!head) return fail(transfer_failure(head.error()));
  if (!head->is_success()) return fail(texts::download_status(head->status));
  if (auto closed = d.file->close(); !closed) return fail(std::move(closed.error()));
  if (auto verified = verify(d); !verified) return fail(std::move(verified.error()));

  std::error_code renamed;
  std::filesystem::rename(partial, destination, renamed);
  if (renamed) {
    remove_quietly(partial);
    return fail(texts::save_failed(os_text(renamed.value())));
  }
  return destination;
}

}  // namespace kestrival::core::update
