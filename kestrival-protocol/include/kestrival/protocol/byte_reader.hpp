// ByteReader: bounds-checked reads from a byte span, shared by the device-format parsers.
//
// A read past the end returns zero (or an empty span), consumes nothing and sets a sticky
// overrun flag; parsers read a whole header and check `overrun()` once, the way liblc3's bit
// reader is checked. The reader never owns its bytes: the span must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrival::protocol {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t u8() { return static_cast<std::uint8_t>(read_le(1)); }
  std::uint16_t u16le() { return static_cast<std::uint16_t>(read_le(2)); }
  std::uint32_t u32le() { return static_cast<std::uint32_t>(read_le(4)); }
  std::uint16_t u16be() { return static_cast<std::uint16_t>(read_be(2)); }
  std::uint32_t u32be() { return static_cast<std::uint32_t>(read_be(4)); }
  std::uint64_t u64be() { return read_be(8); }

  // The next `count` bytes, or an empty span (and overrun) when fewer remain.
  std::span<const std::uint8_t> take(std::size_t count) {
    if (!ensure(count)) return {};
    auto out = bytes_.subspan(pos_, count);
    pos_ += count;
    return out;
  }

  // Everything not read yet; empty after an overrun.
  std::span<const std::uint8_t> rest() {
    if (overrun_) return {};
    auto out = bytes_.subspan(pos_);
    pos_ = bytes_.size();
    return out;
  }

  std::size_t remaining() const { return overrun_ ? 0 : bytes_.size() - pos_; }
  bool overrun() const { return overrun_; }

 private:
  bool ensure(std::size_t count) {
    if (overrun_ || count > bytes_.size() - pos_) overrun_ = true;
    return !overrun_;
  }

  std::uint64_t read_le(std::size_t width) {
    if (!ensure(width)) return 0;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
      value |= std::uint64_t{bytes_[pos_ + i]} << (8 * i);
    pos_ += width;
    return value;
  }

  std::uint64_t read_be(std::size_t width) {
    if (!ensure(width)) return 0;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
      value = (value << 8) | bytes_[pos_ + i];
    pos_ += width;
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool overrun_ = false;
};

}  // namespace kestrival::protocol
