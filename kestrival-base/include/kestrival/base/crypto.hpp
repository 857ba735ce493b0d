// Digests, Ed25519 signature checks, hex and base64 text through OpenSSL, and UUIDs from the
// kernel's random generator.
//
// Every function here is safe to call from any thread; a hasher object is used by one thread at
// a time. Allocation failures inside OpenSSL throw std::bad_alloc; a failing random source throws
// std::runtime_error (nothing sensible can go on without randomness).
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrival::crypto {

// The bytes of a text, without copying.
[[nodiscard]] std::span<const std::uint8_t> byte_view(std::string_view text);

enum class HashAlgorithm { Sha256, Sha384, Sha512, Blake2b512 };

// Digest length in bytes: 32, 48, 64 and 64.
[[nodiscard]] constexpr std::size_t digest_len(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::Sha256:
      return 32;
    case HashAlgorithm::Sha384:
      return 48;
    case HashAlgorithm::Sha512:
      return 64;
    case HashAlgorithm::Blake2b512:
      return 64;
  }
  return 0;
}

template <HashAlgorithm A>
using Digest = std::array<std::uint8_t, digest_len(A)>;

using Sha256Digest = Digest<HashAlgorithm::Sha256>;
using Sha384Digest = Digest<HashAlgorithm::Sha384>;
using Sha512Digest = Digest<HashAlgorithm::Sha512>;
using Blake2b512Digest = Digest<HashAlgorithm::Blake2b512>;

namespace detail {
// An OpenSSL digest context; the typed Hasher below fixes its algorithm and output size.
class EvpDigest {
 public:
  explicit EvpDigest(HashAlgorithm algorithm);
  EvpDigest(EvpDigest&&) noexcept;
  EvpDigest& operator=(EvpDigest&&) noexcept;
  ~EvpDigest();

  void update(std::span<const std::uint8_t> bytes);
  // Writes the digest into `out` (exactly digest_len bytes) and starts over for new input.
  void finish(std::span<std::uint8_t> out);

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};
}  // namespace detail

// Incremental digest, for input that arrives in pieces (a download, a file read in chunks).
// finish() returns the digest of everything fed so far and resets the hasher to empty input.
template <HashAlgorithm A>
class Hasher {
 public:
  Hasher() : state_(A) {}
  void update(std::span<const std::uint8_t> bytes) { state_.update(bytes); }
  [[nodiscard]] Digest<A> finish() {
    Digest<A> out{};
    state_.finish(out);
    return out;
  }

 private:
  detail::EvpDigest state_;
};

using Sha256Hasher = Hasher<HashAlgorithm::Sha256>;
using Sha384Hasher = Hasher<HashAlgorithm::Sha384>;
using Sha512Hasher = Hasher<HashAlgorithm::Sha512>;
using Blake2b512Hasher = Hasher<HashAlgorithm::Blake2b512>;

// One-shot digests; an empty input is allowed.
[[nodiscard]] Sha256Digest sha256(std::span<const std::uint8_t> bytes);
[[nodiscard]] Sha384Digest sha384(std::span<const std::uint8_t> bytes);
[[nodiscard]] Sha512Digest sha512(std::span<const std::uint8_t> bytes);
[[nodiscard]] Blake2b512Digest blake2b512(std::span<const std::uint8_t> bytes);

inline constexpr std::size_t ed25519_public_key_len = 32;
inline constexpr std::size_t ed25519_signature_len = 64;

// Pure Ed25519 (RFC 8032) check of `signature` over `message` under `public_key`.
// False for a wrong signature and for a public key that is not a valid curve point.
[[nodiscard]] bool ed25519_verify(std::span<const std::uint8_t, ed25519_public_key_len> public_key,
                                  std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t, ed25519_signature_len> signature);

// Lower-case hexadecimal, two digits per byte.
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes);
// Accepts either letter case; none for an odd length or a character that is not a hex digit.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// Base64 with the standard alphabet (RFC 4648: A-Z a-z 0-9 + /), "=" padding, no line breaks.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: the length must be a multiple of 4, padding only at the end, unused bits zero, and
// no character outside the alphabet (not even white space). None otherwise.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// A UUID as its 16 bytes in written order.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// A random version-4 (RFC 4122 variant) UUID from the kernel's random generator.
[[nodiscard]] Uuid uuid_v4();
// "67e55044-10b1-426f-9247-bb680e5fe0c8": lower-case, hyphenated 8-4-4-4-12.
[[nodiscard]] std::string format_hyphenated(const Uuid& uuid);
// "67e5504410b1426f9247bb680e5fe0c8": 32 lower-case hex digits.
[[nodiscard]] std::string format_simple(const Uuid& uuid);
// Reads the written forms: hyphenated, 32 hex digits, hyphenated in braces, and "urn:uuid:"
// followed by the hyphenated form; hex digits in either case. None for anything else.
[[nodiscard]] std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace kestrival::crypto
