// The length a WAV file's header declares, read without touching its samples; a header that
// declares no data at all measures the data on disk instead.
#include <cstdint>
#include <cstring>
#include <fstream>

#include "kestrival/core/engine/flows/recordings.hpp"

namespace kestrival::core::engine {
namespace {

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;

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

bool supported(std::uint16_t tag, std::uint16_t bits) {
  if (tag == kFloat) return bits == 32;
  if (tag == kPcm || tag == kExtensible) return bits == 8 || bits == 16 || bits == 24 || bits == 32;
  return false;
}

std::optional<Format> read_format(std::ifstream& in, std::uint32_t size) {
  if (size < 16) return std::nullopt;
  char fmt[16];
  if (!in.read(fmt, sizeof fmt)) return std::nullopt;
  Format f{le16(fmt + 2), le32(fmt + 4), le16(fmt + 14)};
  if (f.channels == 0 || !supported(le16(fmt), f.bits)) return std::nullopt;
  in.seekg(size - 16 + (size & 1), std::ios::cur);
  return in ? std::optional<Format>(f) : std::nullopt;
}

}  // namespace

std::optional<double> wav_header_seconds(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char riff[12];
  if (!in.read(riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  std::optional<Format> format;
  char chunk[8];
  while (in.read(chunk, sizeof chunk)) {
    const std::uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      format = read_format(in, size);
      if (!format) return std::nullopt;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!format) return std::nullopt;
      std::uint64_t bytes = size;
      // A writer that never closed its file (the process was killed) left 0 here: its samples
      // run to the end of the file.
      if (bytes == 0) {
        const auto data_start = in.tellg();
        const auto end = in.seekg(0, std::ios::end).tellg();
        if (data_start >= 0 && end > data_start)
          bytes = static_cast<std::uint64_t>(end - data_start);
      }
      const std::uint64_t samples = bytes / ((format->bits + 7u) / 8u);
      const std::uint64_t frames = samples / format->channels;
      const std::uint32_t rate = format->sample_rate == 0 ? 1 : format->sample_rate;
      return static_cast<double>(frames) / static_cast<double>(rate);
    } else {
      in.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
    }
  }
  return std::nullopt;
}

}  // namespace kestrival::core::engine
