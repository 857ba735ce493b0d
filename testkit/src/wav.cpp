/*
 * Builds WAV files from 16-bit samples, in memory or on disk, and counts the finished ones in a
 * folder. The header fields are written as the caller gives them and are not checked against the
 * samples, so a file can be made whose header and data disagree.
 */
#include "kestrival/testkit/wav.hpp"

#include <fstream>
#include <stdexcept>

namespace kestrival::testkit {
namespace {

// Shifting gives the little-endian order of WAV on any host: 0x1234 becomes 34 12.
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

std::string wav_bytes(std::span<const std::int16_t> samples, const WavHeader& header) {
  const auto data_len = static_cast<std::uint32_t>(samples.size() * 2);
  // Bytes per frame: 2 channels of 16 bits give 2 * (16 / 8) = 4.
  const std::uint16_t block_align = header.channels * (header.bits_per_sample / 8);
  std::string out = "RIFF";
  // Counts what follows this field: 36 more header bytes, then the samples.
  put_u32(out, 36 + data_len);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, header.format_tag);
  put_u16(out, header.channels);
  put_u32(out, header.sample_rate);
  put_u32(out, header.sample_rate * block_align);
  put_u16(out, block_align);
  put_u16(out, header.bits_per_sample);
  out += "data";
  // data_bytes replaces this size alone; the RIFF size and the samples written keep to the real
  // count.
  put_u32(out, header.data_bytes.value_or(data_len));
  for (std::int16_t s : samples)
    put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

void write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples,
               const WavHeader& header) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << wav_bytes(samples, header);
  // Flushing here brings out write errors that the destructor would swallow; a failed open ends
  // here too.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::int16_t> square_wave(std::size_t count, std::int16_t amplitude) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = (i % 2 == 0) ? amplitude : static_cast<std::int16_t>(-amplitude);
  return out;
}

std::size_t finished_recordings(const std::filesystem::path& dir) {
  std::size_t n = 0;
  // With an error code, a missing folder counts as 0 instead of throwing.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const auto name = entry.path().filename().string();
    n += name.ends_with(".wav") && !name.ends_with(".partial.wav");
  }
  return n;
}

}  // namespace kestrival::testkit
