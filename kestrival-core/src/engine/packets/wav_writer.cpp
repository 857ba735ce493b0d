// The recordings' WAV writer: a canonical 44-byte header, then little-endian 16-bit samples.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "kestrival/core/engine/state/recorder.hpp"

namespace kestrival::core::engine {
namespace {

constexpr std::uint32_t kSampleRate = 16000;
constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::size_t kHeaderBytes = 44;
// Where the count of data bytes stops growing: even, so that close() never takes it for a short
// write's half sample.
constexpr std::uint32_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max() - 1;

constexpr std::string_view kNotOurRecording = "not a recording of this client";

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Writes all `size` bytes, across short writes; `written` is how many reached the file. False
// with errno set when a write failed.
bool write_all(int fd, const std::uint8_t* data, std::size_t size, std::size_t& written) {
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

std::array<std::uint8_t, kHeaderBytes> header(std::uint32_t data_bytes) {
  std::array<std::uint8_t, kHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put_u32(h.data() + 4, data_bytes > std::numeric_limits<std::uint32_t>::max() - 36
                            ? std::numeric_limits<std::uint32_t>::max()
                            : 36 + data_bytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);  // integer PCM
  put_u16(h.data() + 22, kChannels);
  put_u32(h.data() + 24, kSampleRate);
  put_u32(h.data() + 28, kSampleRate * kChannels * kBitsPerSample / 8);
  put_u16(h.data() + 32, kChannels * kBitsPerSample / 8);
  put_u16(h.data() + 34, kBitsPerSample);
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, data_bytes);
  return h;
}

// The header of `fd` when it is a regular file that starts with this writer's header, whatever
// its sizes (bytes 4-7 and 40-43) say.
std::optional<std::array<std::uint8_t, kHeaderBytes>> header_begun_here(int fd,
                                                                        const struct stat& st) {
  std::array<std::uint8_t, kHeaderBytes> found{};
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < kHeaderBytes ||
      ::pread(fd, found.data(), found.size(), 0) != static_cast<ssize_t>(found.size())) {
    return std::nullopt;
  }
  const auto empty = header(0);
  if (!std::equal(found.begin(), found.begin() + 4, empty.begin()) ||
      !std::equal(found.begin() + 8, found.begin() + 40, empty.begin() + 8)) {
    return std::nullopt;
  }
  return found;
}

// Cuts a half sample at the end off `data_bytes` (and the file), then writes the header of what
// is left; 0, or the errno of the first step that failed.
int finish_header(int fd, std::uint32_t& data_bytes) {
  int code = 0;
  if (data_bytes % 2 != 0) {
    data_bytes -= 1;
    if (::ftruncate(fd, static_cast<off_t>(kHeaderBytes + data_bytes)) != 0) code = errno;
  }
  const auto h = header(data_bytes);
  // The header's bytes already exist, so rewriting them needs no room on a full disk.
  const ssize_t rewritten = ::pwrite(fd, h.data(), h.size(), 0);
  if (rewritten != static_cast<ssize_t>(h.size()) && code == 0) code = rewritten < 0 ? errno : EIO;
  return code;
}

}  // namespace

Result<WavWriter, std::string> WavWriter::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  const auto h = header(0);
  std::size_t written = 0;
  if (!write_all(fd, h.data(), h.size(), written)) {
    const int code = errno;
    ::close(fd);
    ::unlink(path.c_str());  // a file without its header is no recording
    return fail(os_error_text(code));
  }
  return WavWriter(fd);
}

Result<void, std::string> WavWriter::repair_unclosed(const std::filesystem::path& path) {
  // Never through a link, and never waiting on a FIFO: only files of the folder itself.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(os_error_text(code));
  }
  const auto found = header_begun_here(fd, st);
  if (!found) {
    ::close(fd);
    return fail(std::string(kNotOurRecording));
  }
  auto on_disk = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(st.st_size) - kHeaderBytes, kMaxDataBytes));
  // A header that is right already is not rewritten: that would change the file's time.
  if (on_disk % 2 == 0 && *found == header(on_disk)) {
    ::close(fd);
    return {};
  }
  // The repair changes no audio: the file keeps the times of its last sample (the listing's
  // age and order), not the restart's.
  int code = finish_header(fd, on_disk);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(fd, times) != 0 && code == 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) return fail(os_error_text(code));
  return {};
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), data_bytes_(other.data_bytes_) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
    data_bytes_ = other.data_bytes_;
  }
  return *this;
}

WavWriter::~WavWriter() {
  (void)close();
}

Result<void, std::string> WavWriter::write_samples(std::span<const std::int16_t> samples) {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  std::array<std::uint8_t, 512> bytes;
  while (!samples.empty()) {
    const std::size_t n = std::min(samples.size(), bytes.size() / 2);
    for (std::size_t i = 0; i < n; ++i)
      put_u16(bytes.data() + 2 * i, static_cast<std::uint16_t>(samples[i]));
    std::size_t written = 0;
    const bool ok = write_all(fd_, bytes.data(), 2 * n, written);
    const int code = errno;
    const std::uint64_t total = std::uint64_t{data_bytes_} + written;
    data_bytes_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kMaxDataBytes));
    if (!ok) return fail(os_error_text(code));
    samples = samples.subspan(n);
  }
  return {};
}

Result<void, std::string> WavWriter::close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  int code = finish_header(fd, data_bytes_);
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) return fail(os_error_text(code));
  return {};
}

}  // namespace kestrival::core::engine
