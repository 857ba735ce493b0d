/*
 * Produces the sound the simulated mouse sends: PCM from a generated tone or a WAV file, and LC3
 * frames from that PCM. The functions share no state and pass 16-bit mono samples between them. A
 * bad WAV file comes back as an error text, whereas an encoder failure throws.
 */
#include "kestrival/sim/audio_source.hpp"

#include <fmt/format.h>
#include <lc3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "kestrival/base/fs.hpp"
#include "kestrival/protocol/byte_reader.hpp"

namespace kestrival::sim {
namespace {

constexpr int kFrameUs = 10000;

struct WavFormat {
  std::uint16_t encoding = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
};

Result<WavFormat, std::string> check_format(std::span<const std::uint8_t> chunk) {
  protocol::ByteReader in(chunk);
  WavFormat f;
  f.encoding = in.u16le();
  f.channels = in.u16le();
  f.rate = in.u32le();
  (void)in.u32le();  // byte rate
  (void)in.u16le();  // block align
  f.bits = in.u16le();
  // One check covers the reads above, which need 16 bytes together; extra bytes in a longer format
  // chunk are ignored.
  if (in.overrun()) return fail(std::string("WAV format chunk too short"));
  if (f.encoding != 1 || f.channels != 1 || f.rate != kSampleRateHz || f.bits != 16) {
    return fail(
        fmt::format("WAV must be 16-bit PCM, mono, 16000 Hz (got encoding {}, {} "
                    "channels, {} Hz, {} bits)",
                    f.encoding, f.channels, f.rate, f.bits));
  }
  return f;
}

std::vector<std::int16_t> samples_of(std::span<const std::uint8_t> data) {
  // Halving the size leaves out an odd last byte, so the index 2 * i + 1 stays in range.
  std::vector<std::int16_t> pcm(data.size() / 2);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return pcm;
}

}  // namespace

std::vector<std::int16_t> tone(double hz, std::size_t frame_count, std::int16_t amplitude) {
  std::vector<std::int16_t> out(frame_count * kFrameSamples);
  for (std::size_t n = 0; n < out.size(); ++n) {
    // The phase comes from the absolute sample index, so the wave runs on smoothly across frame
    // borders.
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(n) / kSampleRateHz;
    out[n] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(phase)));
  }
  return out;
}

// RIFF: "RIFF" size "WAVE", then chunks of id(4) size(LE32) data (padded to even length).
Result<std::vector<std::int16_t>, std::string> read_wav(const std::filesystem::path& path) {
  // A folder, a FIFO or a device is refused before any read, and a file past the bound unread.
  const auto bytes = fs::read_file_bounded(path, kMaxWavBytes);
  if (!bytes)
    return fail(fmt::format("cannot read {}: {}", path.string(), fs::display(bytes.error())));
  protocol::ByteReader in(*bytes);
  const auto riff = in.take(4);
  (void)in.u32le();
  const auto wave = in.take(4);
  // The overrun test comes first because comparing a span shorter than four bytes could pass as a
  // match.
  if (in.overrun() || !std::equal(riff.begin(), riff.end(), "RIFF") ||
      !std::equal(wave.begin(), wave.end(), "WAVE")) {
    return fail(std::string("not a RIFF WAVE file"));
  }
  std::optional<WavFormat> format;
  // A chunk header takes 8 bytes; a shorter remainder ends the search.
  while (!in.overrun() && in.remaining() >= 8) {
    const auto id = in.take(4);
    const std::uint32_t size = in.u32le();
    // The size comes from the file, so it is checked against the bytes left before the body is
    // taken.
    if (size > in.remaining()) return fail(std::string("WAV chunk runs past the end"));
    const auto body = in.take(size);
    // The padding byte is not part of the size: a chunk of 5 bytes takes up 6. A file that ends
    // without it is still accepted.
    if (size % 2 == 1 && in.remaining() > 0) (void)in.u8();
    const std::string name(id.begin(), id.end());
    if (name == "fmt ") {
      auto checked = check_format(body);
      if (!checked) return fail(checked.error());
      format = *checked;
    } else if (name == "data") {
      // The samples can't be interpreted before the format is checked, so the order of the chunks
      // matters. Chunks with other names are passed over.
      if (!format) return fail(std::string("WAV data before its format chunk"));
      return samples_of(body);
    }
  }
  return fail(std::string("WAV file without a data chunk"));
}

std::vector<Lc3Frame> encode_lc3(std::span<const std::int16_t> pcm) {
  const unsigned size = lc3_encoder_size(kFrameUs, kSampleRateHz);
  // Rounded up to whole 64-bit words, which also gives the encoder aligned memory: 20 bytes would
  // take 3 words. The encoder lives in this buffer, so the buffer must outlast the loop.
  auto memory = std::make_unique<std::uint64_t[]>((size + 7) / 8);
  lc3_encoder_t encoder = lc3_setup_encoder(kFrameUs, kSampleRateHz, 0, memory.get());
  if (encoder == nullptr) throw std::runtime_error("liblc3 refused the encoder set-up");
  std::vector<Lc3Frame> frames;
  // One encoder serves the whole run because LC3 carries state from frame to frame, so the blocks
  // must be encoded in order.
  for (std::size_t first = 0; first < pcm.size(); first += kFrameSamples) {
    // Zeroed for every block, so a short last one is padded with silence. With 160 samples to a
    // frame, 250 samples give two frames, the second holding 90 samples and 70 zeros. Empty input
    // gives no frames.
    std::array<std::int16_t, kFrameSamples> block{};
    const auto count = std::min(kFrameSamples, pcm.size() - first);
    std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(first), count, block.begin());
    Lc3Frame frame{};
    if (lc3_encode(encoder, LC3_PCM_FORMAT_S16, block.data(), 1, static_cast<int>(kFrameBytes),
                   frame.data()) != 0) {
      throw std::runtime_error("liblc3 failed to encode a frame");
    }
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace kestrival::sim
