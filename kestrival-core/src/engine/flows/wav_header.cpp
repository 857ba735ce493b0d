// The length a WAV file's header declares, read without touching its samples; a header that
// declares no data at all measures the data on disk instead.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "kestrival/base/fs.hpp"
#include "kestrival/core/engine/flows/recordings.hpp"

namespace kestrival::core::engine {
namespace {

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;

// Built from the highest byte down; the cast to unsigned char keeps a byte of 0x80 or more from
// sign-extending over the others. Bytes 44 AC 00 00 give 0xAC44, which is 44100.
std::uint32_t le32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
std::uint16_t le16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                    (static_cast<unsigned char>(p[1]) << 8));
}

struct Format {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0;
};

// Float must be 32 bits wide; the extensible tag is judged by its width alone, like plain PCM.
bool supported(std::uint16_t tag, std::uint16_t bits) {
  if (tag == kFloat) return bits == 32;
  if (tag == kPcm || tag == kExtensible) return bits == 8 || bits == 16 || bits == 24 || bits == 32;
  return false;
}

// Exactly `n` bytes at `offset`, or false.
bool read_at(const fs::RegularFile& file, std::uint64_t offset, char* out, std::size_t n) {
  // pread may return fewer bytes than asked, so the rest is read from where it stopped. End of
  // file gives 0 and so false, which is also what ends the chunk walk in wav_header_seconds.
  while (n > 0) {
    const ssize_t got = ::pread(file.fd(), out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

std::optional<Format> read_format(const fs::RegularFile& file, std::uint64_t offset,
                                  std::uint32_t size) {
  if (size < 16) return std::nullopt;
  char fmt[16];
  if (!read_at(file, offset, fmt, sizeof fmt)) return std::nullopt;
  Format f{le16(fmt + 2), le32(fmt + 4), le16(fmt + 14)};
  // Refusing zero channels and odd widths here keeps both divisors in seconds_of above zero.
  if (f.channels == 0 || !supported(le16(fmt), f.bits)) return std::nullopt;
  return f;
}

// The integer divisions drop a trailing part of a sample or frame: 192003 bytes of 16-bit stereo
// are 96001 samples, then 48000 frames, one second at 48000 Hz. A declared rate of 0 counts as 1
// rather than dividing by zero.
double seconds_of(const Format& format, std::uint64_t bytes) {
  const std::uint64_t samples = bytes / ((format.bits + 7u) / 8u);
  const std::uint64_t frames = samples / format.channels;
  const std::uint32_t rate = format.sample_rate == 0 ? 1 : format.sample_rate;
  return static_cast<double>(frames) / static_cast<double>(rate);
}

}  // namespace

std::optional<double> wav_header_seconds(const std::filesystem::path& file) {
  auto opened = fs::open_regular(file);
  if (!opened) return std::nullopt;
  const fs::RegularFile& in = *opened;
  char riff[12];
  if (!read_at(in, 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  std::optional<Format> format;
  char chunk[8];
  // Walks the chunks from just after the 12-byte RIFF header. Each round moves on by at least 8
  // bytes, so even zero-sized chunks cannot keep it looping.
  for (std::uint64_t offset = sizeof riff; read_at(in, offset, chunk, sizeof chunk);) {
    offset += sizeof chunk;
    const std::uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      format = read_format(in, offset, size);
      if (!format) return std::nullopt;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Without a format read earlier, the data size cannot be turned into time.
      if (!format) return std::nullopt;
      std::uint64_t bytes = size;
      // A writer that never closed its file (the process was killed) left 0 here: its samples
      // run to the end of the file.
      if (bytes == 0 && in.size_at_open() > offset) bytes = in.size_at_open() - offset;
      return seconds_of(*format, bytes);
    }
    // Chunks are padded to an even length: a body of 5 bytes moves the offset by 6. Widening
    // before the addition keeps a size near 2^32 from wrapping.
    offset += static_cast<std::uint64_t>(size) + (size & 1);
  }
  return std::nullopt;
}

}  // namespace kestrival::core::engine
