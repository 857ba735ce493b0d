// The recordings' WAV writer: a canonical 44-byte header, then little-endian 16-bit samples.
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "kestrival/core/engine/recorder.hpp"

namespace kestrival::core::engine {
namespace {

constexpr std::uint32_t kSampleRate = 16000;
constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::size_t kHeaderBytes = 44;
constexpr std::size_t kBufferBytes = 64 * 1024;

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

// Shifts rather than copies memory, so the file is little-endian on any host: 0x1234 is stored as
// 34 12.
void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::array<std::uint8_t, kHeaderBytes> header(std::uint32_t data_bytes) {
  std::array<std::uint8_t, kHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size counts all but the first 8 bytes, so 44 - 8 = 36 plus the data: 32000 data bytes
  // give 32036. Near the 32-bit limit it stays at the maximum instead of wrapping to a small
  // number.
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

}  // namespace

Result<WavWriter, std::string> WavWriter::create(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return fail(os_error_text(errno));
  auto buffer = std::make_unique<char[]>(kBufferBytes);
  // Must precede any I/O on the file, and the buffer must live until fclose, so the WavWriter
  // takes both.
  std::setvbuf(file, buffer.get(), _IOFBF, kBufferBytes);
  // Holds the place with a data size of 0; close writes the real sizes over it.
  const auto h = header(0);
  if (std::fwrite(h.data(), 1, h.size(), file) != h.size()) {
    // Saved first, as fclose may change errno.
    const int code = errno;
    std::fclose(file);
    return fail(os_error_text(code));
  }
  return WavWriter(file, std::move(buffer));
}

// The source loses its file, so its destructor closes nothing.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      buffer_(std::move(other.buffer_)),
      data_bytes_(other.data_bytes_) {}

// The file held so far is closed before its buffer is replaced, as the flush still reads from that
// buffer.
WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    (void)close();
    file_ = std::exchange(other.file_, nullptr);
    buffer_ = std::move(other.buffer_);
    data_bytes_ = other.data_bytes_;
  }
  return *this;
}

WavWriter::~WavWriter() {
  (void)close();
}

// Returns the number of samples fwrite accepted, 0 once closed; fewer than given means a write
// failed. The samples pass through a 512-byte array, 256 at a time.
std::size_t WavWriter::write_samples(std::span<const std::int16_t> samples) {
  if (!file_) return 0;
  std::array<std::uint8_t, 512> bytes;
  std::size_t written = 0;
  while (!samples.empty()) {
    const std::size_t n = std::min(samples.size(), bytes.size() / 2);
    for (std::size_t i = 0; i < n; ++i)
      put_u16(bytes.data() + 2 * i, static_cast<std::uint16_t>(samples[i]));
    const std::size_t got = std::fwrite(bytes.data(), 2, n, file_);
    written += got;
    if (got < n) break;
    samples = samples.subspan(n);
  }
  // Summed in 64 bits, so that the 32-bit counter can stop at its maximum rather than wrap.
  const std::uint64_t total = std::uint64_t{data_bytes_} + 2 * written;
  data_bytes_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
  return written;
}

Result<void, std::string> WavWriter::close() {
  if (!file_) return {};
  // Clearing file_ first makes a second close, such as the destructor's, return success without
  // touching the file.
  std::FILE* file = std::exchange(file_, nullptr);
  const auto h = header(data_bytes_);
  int code = 0;
  if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0 ||
      std::fwrite(h.data(), 1, h.size(), file) != h.size() || std::fflush(file) != 0) {
    code = errno;
  }
  // fclose runs even after a failed step, and an earlier error code is kept over its own.
  if (std::fclose(file) != 0 && code == 0) code = errno;
  if (code != 0) return fail(os_error_text(code));
  return {};
}

}  // namespace kestrival::core::engine
