// Layout read here (all little-endian):
//   "RIFF" u32 size "WAVE", then chunks: id[4] u32 length, data, a pad byte after odd lengths.
//   "fmt ": u16 format tag, u16 channels, u32 sample rate, u32 byte rate, u16 block align,
//           u16 bits per sample, then extension bytes.
//   "data": the samples; it must follow "fmt ".
#include "kestrival/asr/wav_check.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kestrival/base/fs.hpp"

namespace kestrival::asr {
namespace {

constexpr std::uint32_t kSampleRate = 16000;
constexpr std::uint64_t kMaxSamples = 960'000;  // 60 s
constexpr double kMaxSeconds = 60.0;
constexpr double kSilenceRms = 0.0005;

constexpr std::string_view kShortRead = "failed to fill whole buffer";

// A file read forward, either through a buffer of its own or from contents already read whole;
// errors are the reader's texts.
class Reader {
 public:
  explicit Reader(fs::RegularFile file)
      : file_(std::move(file)),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferBytes)) {}
  explicit Reader(std::string_view whole)
      : data_(reinterpret_cast<const std::uint8_t*>(whole.data())), len_(whole.size()) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  [[nodiscard]] Result<void, std::string> read_exact(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      auto got = buffered();
      if (!got) return fail(std::move(got.error()));
      const std::size_t take = std::min(n, got->size());
      std::memcpy(out, got->data(), take);
      consume(take);
      out += take;
      n -= take;
    }
    return {};
  }

  [[nodiscard]] Result<std::uint32_t, std::string> u32() {
    std::array<std::uint8_t, 4> b;
    if (auto ok = read_exact(b.data(), 4); !ok) return fail(std::move(ok.error()));
    return static_cast<std::uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16)) |
           (static_cast<std::uint32_t>(b[3]) << 24);
  }

  [[nodiscard]] Result<void, std::string> skip(std::uint64_t n) {
    while (n > 0) {
      auto got = buffered();
      if (!got) return fail(std::move(got.error()));
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, got->size()));
      consume(take);
      n -= take;
    }
    return {};
  }

  // The bytes not yet consumed, refilled when none are left; never empty (the end of the file is
  // a short read).
  [[nodiscard]] Result<std::span<const std::uint8_t>, std::string> buffered() {
    if (pos_ == len_) {
      if (auto filled = fill(); !filled) return fail(std::move(filled.error()));
      if (len_ == 0) return fail(std::string(kShortRead));
    }
    return std::span<const std::uint8_t>(data_ + pos_, len_ - pos_);
  }
  void consume(std::size_t n) { pos_ += n; }

 private:
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  [[nodiscard]] Result<void, std::string> fill() {
    pos_ = 0;
    len_ = 0;
    if (!file_) return {};  // contents read whole end here
    for (;;) {
      ssize_t n = ::read(file_->fd(), buffer_.get(), kBufferBytes);
      if (n >= 0) {
        data_ = buffer_.get();
        len_ = static_cast<std::size_t>(n);
        return {};
      }
      if (errno != EINTR) return fail(fs::display(fs::os_error(errno)));
    }
  }

  std::optional<fs::RegularFile> file_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // not zeroed: only what a read filled is looked at
  const std::uint8_t* data_ = nullptr;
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
  std::array<std::uint8_t, 16> b;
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

// The sum of s * s over `samples` little-endian 16-bit samples. Exact in 64 bits for any data
// chunk (at most 2^31 samples of at most 2^30 each); fixed-length runs let the compiler vectorise
// the loop.
std::uint64_t sum_of_squares(const std::uint8_t* bytes, std::size_t samples) {
  constexpr std::size_t kRun = 64;
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + kRun <= samples; i += kRun) {
    std::uint64_t run = 0;
    for (std::size_t j = 0; j < kRun; ++j) {
      const std::int32_t s = static_cast<std::int16_t>(u16_at(bytes + 2 * (i + j)));
      run += static_cast<std::uint32_t>(s * s);
    }
    sum += run;
  }
  for (; i < samples; ++i) {
    const std::int32_t s = static_cast<std::int16_t>(u16_at(bytes + 2 * i));
    sum += static_cast<std::uint32_t>(s * s);
  }
  return sum;
}

// The sum of s * s over the next `count` samples of `in`.
Result<std::uint64_t, std::string> sum_of_squares(Reader& in, std::uint64_t count) {
  std::uint64_t sum = 0;
  while (count > 0) {
    auto got = in.buffered();
    if (!got) return fail(std::move(got.error()));
    const auto whole = static_cast<std::size_t>(std::min<std::uint64_t>(count, got->size() / 2));
    if (whole == 0) {  // one byte left before a refill: the sample straddles it
      std::array<std::uint8_t, 2> b;
      if (auto ok = in.read_exact(b.data(), 2); !ok) return fail(std::move(ok.error()));
      sum += sum_of_squares(b.data(), 1);
      count -= 1;
      continue;
    }
    sum += sum_of_squares(got->data(), whole);
    in.consume(whole * 2);
    count -= whole;
  }
  return sum;
}

// The verdict on the file that `in` reads, from its start.
Result<WavCheck, AsrError> check(Reader& in) {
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
  // The mean of x * x for x = s / 32768, as a running double sum of x * x would give it: up to
  // 2^23 samples every partial sum is a multiple of 2^-30 below 2^23, which a double holds
  // exactly, so that sum is this integer sum scaled.
  static_assert(kMaxSamples < (1u << 23));
  const double mean = static_cast<double>(*sum) * 0x1p-30 / static_cast<double>(count);
  return WavCheck{seconds, std::sqrt(mean) < kSilenceRms};
}

}  // namespace

Result<WavCheck, AsrError> check_wav_and_silence(const std::filesystem::path& wav) {
  auto file = fs::open_regular(wav);
  if (!file) return fail(AsrError::invalid_wav("无法打开 WAV: " + fs::display(file.error())));
  Reader in(std::move(*file));
  return check(in);
}

Result<WavCheck, AsrError> check_wav_contents(std::string_view contents) {
  Reader in(contents);
  return check(in);
}

double round_seconds(double seconds) {
  return std::round(seconds * 1000.0) / 1000.0;
}

}  // namespace kestrival::asr
