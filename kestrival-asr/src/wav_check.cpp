// Layout read here (all little-endian):
//   "RIFF" u32 size "WAVE", then chunks: id[4] u32 length, data, a pad byte after odd lengths.
//   "fmt ": u16 format tag, u16 channels, u32 sample rate, u32 byte rate, u16 block align,
//           u16 bits per sample, then extension bytes.
//   "data": the samples; it must follow "fmt ".
#include "kestrival/asr/wav_check.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "kestrival/base/fs.hpp"

namespace kestrival::asr {
namespace {

constexpr std::uint32_t kSampleRate = 16000;
constexpr std::uint64_t kMaxSamples = 960'000;  // 60 s
constexpr double kMaxSeconds = 60.0;
constexpr double kSilenceRms = 0.0005;

constexpr std::string_view kShortRead = "failed to fill whole buffer";

// A file read forward through a fixed buffer; errors are the reader's texts.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { ::close(fd_); }

  [[nodiscard]] Result<void, std::string> read_exact(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (pos_ == len_) {
        auto filled = fill();
        if (!filled) return filled;
        if (len_ == 0) return fail(std::string(kShortRead));
      }
      const std::size_t take = std::min(n, len_ - pos_);
      std::memcpy(out, buffer_.data() + pos_, take);
      pos_ += take;
      out += take;
      n -= take;
    }
    return {};
  }

  [[nodiscard]] Result<std::uint32_t, std::string> u32() {
    std::array<std::uint8_t, 4> b{};
    if (auto ok = read_exact(b.data(), 4); !ok) return fail(std::move(ok.error()));
    return static_cast<std::uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16)) |
           (static_cast<std::uint32_t>(b[3]) << 24);
  }

  [[nodiscard]] Result<void, std::string> skip(std::uint64_t n) {
    std::array<std::uint8_t, 512> sink{};
    while (n > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, sink.size()));
      if (auto ok = read_exact(sink.data(), take); !ok) return ok;
      n -= take;
    }
    return {};
  }

 private:
  [[nodiscard]] Result<void, std::string> fill() {
    for (;;) {
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n >= 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        return {};
      }
      if (errno != EINTR) return fail(fs::display(fs::os_error(errno)));
    }
  }

  int fd_;
  std::array<std::uint8_t, 64 * 1024> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0;
};

std::uint16_t u16_at(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32_at(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(u16_at(p)) | (static_cast<std::uint32_t>(u16_at(p + 2)) << 16);
}

Result<Format, std::string> read_fmt(Reader& in, std::uint32_t length) {
  if (length < 16) return fail(std::string("invalid fmt chunk size"));
  std::array<std::uint8_t, 16> b{};
  if (auto ok = in.read_exact(b.data(), b.size()); !ok) return fail(std::move(ok.error()));
  Format f{u16_at(&b[0]), u16_at(&b[2]), u32_at(&b[4]), u16_at(&b[14])};
  if (f.tag != 1 && f.tag != 3 && f.tag != 0xFFFE)
    return fail(fmt::format("unsupported wav format tag {}", f.tag));
  if (auto ok = in.skip(length - 16 + (length & 1)); !ok) return fail(std::move(ok.error()));
  return f;
}

struct Header {
  Format format;
  std::uint32_t data_bytes = 0;
};

// The header up to the start of the samples.
Result<Header, std::string> read_header(Reader& in) {
  std::array<std::uint8_t, 12> riff{};
  if (auto ok = in.read_exact(riff.data(), riff.size()); !ok) return fail(std::move(ok.error()));
  if (std::memcmp(riff.data(), "RIFF", 4) != 0) return fail(std::string("no RIFF tag found"));
  if (std::memcmp(riff.data() + 8, "WAVE", 4) != 0) return fail(std::string("no WAVE tag found"));
  std::optional<Format> format;
  for (;;) {
    std::array<std::uint8_t, 4> id{};
    if (auto ok = in.read_exact(id.data(), id.size()); !ok) return fail(std::move(ok.error()));
    auto length = in.u32();
    if (!length) return fail(std::move(length.error()));
    if (std::memcmp(id.data(), "fmt ", 4) == 0) {
      auto f = read_fmt(in, *length);
      if (!f) return fail(std::move(f.error()));
      format = *f;
    } else if (std::memcmp(id.data(), "data", 4) == 0) {
      if (!format) return fail(std::string("missing fmt chunk"));
      return Header{*format, *length};
    } else if (auto ok = in.skip(std::uint64_t{*length} + (*length & 1)); !ok) {
      return fail(std::move(ok.error()));
    }
  }
}

// The sum of x * x over `count` samples, x = sample / 32768.
Result<double, std::string> sum_of_squares(Reader& in, std::uint64_t count) {
  double sum = 0.0;
  std::array<std::uint8_t, 8192> block{};
  while (count > 0) {
    const std::size_t samples =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, block.size() / 2));
    if (auto ok = in.read_exact(block.data(), samples * 2); !ok) return fail(std::move(ok.error()));
    for (std::size_t i = 0; i < samples; ++i) {
      const double x =
          static_cast<double>(static_cast<std::int16_t>(u16_at(&block[2 * i]))) / 32768.0;
      sum += x * x;
    }
    count -= samples;
  }
  return sum;
}

Result<int, std::string> open_regular(const std::filesystem::path& wav) {
  // Non-blocking open, so that a FIFO in the recording's place cannot hang the check.
  int fd = ::open(wav.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(fs::display(fs::os_error(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fs::FsError not_regular;
    not_regular.kind = fs::FsError::Kind::NotRegularFile;
    return fail(fs::display(not_regular));
  }
  return fd;
}

}  // namespace

Result<WavCheck, AsrError> check_wav_and_silence(const std::filesystem::path& wav) {
  auto fd = open_regular(wav);
  if (!fd) return fail(AsrError::invalid_wav("无法打开 WAV: " + fd.error()));
  Reader in(*fd);
  auto header = read_header(in);
  if (!header) return fail(AsrError::invalid_wav("无法打开 WAV: " + header.error()));
  const Format& f = header->format;
  if (f.sample_rate != kSampleRate || f.channels != 1 || f.bits != 16)
    return fail(AsrError::invalid_wav("识别需要 16 kHz / 16 bit / 单声道 WAV"));

  const std::uint64_t count = header->data_bytes / 2;
  auto sum = sum_of_squares(in, count);
  if (!sum) return fail(AsrError::invalid_wav(std::move(sum.error())));
  if (count == 0) return fail(AsrError::invalid_wav("录音长度为 0"));
  const double seconds = static_cast<double>(count) / kSampleRate;
  if (seconds > kMaxSeconds)
    return fail(
        AsrError::invalid_wav(fmt::format("每段录音需不超过 {:.0f} 秒，请分段说话", kMaxSeconds)));
  static_assert(kMaxSamples == static_cast<std::uint64_t>(kMaxSeconds) * kSampleRate);
  return WavCheck{seconds, std::sqrt(*sum / static_cast<double>(count)) < kSilenceRms};
}

double round_seconds(double seconds) {
  return std::round(seconds * 1000.0) / 1000.0;
}

}  // namespace kestrival::asr
