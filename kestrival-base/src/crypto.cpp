/*
 * Computes digests and checks Ed25519 signatures through OpenSSL, turns bytes into hex and base64
 * text and back, and makes, prints and reads UUIDs. The one-call digest functions each run a fresh
 * hasher, while EvpDigest keeps an OpenSSL context between update calls and is ready for a new
 * message after finish. Malformed text gives none from the decoders and UUID parsers, whereas
 * exhausted memory or a failing random source throws. UUID text goes through the hex functions,
 * with the hyphens added or checked separately.
 */
#include "kestrival/base/crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <new>
#include <stdexcept>

namespace kestrival::crypto {

// The result points into the text's own storage, so it must not outlive that storage.
std::span<const std::uint8_t> byte_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

namespace detail {

namespace {

const EVP_MD* evp_md(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::Sha256:
      return EVP_sha256();
    case HashAlgorithm::Sha384:
      return EVP_sha384();
    case HashAlgorithm::Sha512:
      return EVP_sha512();
    case HashAlgorithm::Blake2b512:
      return EVP_blake2b512();
  }
  return nullptr;
}

// The built-in digests only fail to start or run when memory runs out.
void require(int openssl_ok) {
  if (openssl_ok != 1) throw std::bad_alloc();
}

}  // namespace

// Owns the OpenSSL context, so copying is deleted: two owners would free it twice. The algorithm
// is kept beside it because finish needs it to start the next message.
struct EvpDigest::Context {
  explicit Context(HashAlgorithm a) : algorithm(a), md_ctx(EVP_MD_CTX_new()) {
    if (md_ctx == nullptr) throw std::bad_alloc();
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { EVP_MD_CTX_free(md_ctx); }

  HashAlgorithm algorithm;
  EVP_MD_CTX* md_ctx;
};

EvpDigest::EvpDigest(HashAlgorithm algorithm) : ctx_(std::make_unique<Context>(algorithm)) {
  require(EVP_DigestInit_ex(ctx_->md_ctx, evp_md(algorithm), nullptr));
}

// Moving hands over the context pointer. A moved-from digest has none, so it may only be destroyed
// or assigned to before further use.
EvpDigest::EvpDigest(EvpDigest&&) noexcept = default;
EvpDigest& EvpDigest::operator=(EvpDigest&&) noexcept = default;
EvpDigest::~EvpDigest() = default;

void EvpDigest::update(std::span<const std::uint8_t> bytes) {
  require(EVP_DigestUpdate(ctx_->md_ctx, bytes.data(), bytes.size()));
}

// OpenSSL writes the algorithm's whole digest whatever the span's size, so out must have room for
// it, for example 32 bytes for SHA-256.
void EvpDigest::finish(std::span<std::uint8_t> out) {
  unsigned int written = 0;
  require(EVP_DigestFinal_ex(ctx_->md_ctx, out.data(), &written));
  // A finalised context takes no more data until it is initialised again; this lets the same
  // object hash another message.
  require(EVP_DigestInit_ex(ctx_->md_ctx, evp_md(ctx_->algorithm), nullptr));
}

}  // namespace detail

namespace {

template <HashAlgorithm A>
Digest<A> one_shot(std::span<const std::uint8_t> bytes) {
  Hasher<A> hasher;
  hasher.update(bytes);
  return hasher.finish();
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  return one_shot<HashAlgorithm::Sha256>(bytes);
}
Sha384Digest sha384(std::span<const std::uint8_t> bytes) {
  return one_shot<HashAlgorithm::Sha384>(bytes);
}
Sha512Digest sha512(std::span<const std::uint8_t> bytes) {
  return one_shot<HashAlgorithm::Sha512>(bytes);
}
Blake2b512Digest blake2b512(std::span<const std::uint8_t> bytes) {
  return one_shot<HashAlgorithm::Blake2b512>(bytes);
}

bool ed25519_verify(std::span<const std::uint8_t, ed25519_public_key_len> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, ed25519_signature_len> signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
      &EVP_PKEY_free);
  // A key OpenSSL won't load counts as a failed verification, not as an exception. The thread's
  // error queue is emptied here and below, so that a later OpenSSL call on this thread doesn't
  // pick up a stale error.
  if (!key) {
    ERR_clear_error();
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx) throw std::bad_alloc();
  // Ed25519 takes no separate digest: the message goes in whole.
  bool valid = EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
               EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                message.size()) == 1;
  ERR_clear_error();
  return valid;
}

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(hex_digits[b >> 4]);
    out.push_back(hex_digits[b & 0x0F]);
  }
  return out;
}

// Takes both letter cases, so "4F" and "4f" both give 0x4F. Empty text gives an empty vector, not
// none; one bad digit rejects the whole text.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hex_value(text[i]);
    int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

namespace {

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes one group of four characters; `last` allows padding in it.
bool decode_quad(std::string_view quad, bool last, std::vector<std::uint8_t>& out) {
  std::size_t padding = 0;
  // A lone "=" in the third place isn't counted as padding, so it fails the alphabet lookup below,
  // as does any "=" in an earlier group.
  if (last && quad[3] == '=') padding = quad[2] == '=' ? 2 : 1;
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4 - padding; ++i) {
    int v = base64_value(quad[i]);
    if (v < 0) return false;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
  }
  // Moves the bits to where a full group would have them. "TQ==" gives 19 and 16, so 0x4D0 becomes
  // 0x4D0000 and yields the byte 0x4D; "TR==" becomes 0x4D1000 and is refused for its leftover
  // bits.
  bits <<= 6 * padding;
  // Bits below the last whole byte must be zero, so that each text has one decoding.
  if (padding == 2 && (bits & 0xFFFF) != 0) return false;
  if (padding == 1 && (bits & 0xFF) != 0) return false;
  out.push_back(static_cast<std::uint8_t>(bits >> 16));
  if (padding < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
  if (padding < 1) out.push_back(static_cast<std::uint8_t>(bits));
  return true;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t bits = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6)
      out.push_back(base64_alphabet[bits >> shift & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One or two bytes remain, and the missing ones count as zero. The single byte 0x4D gives
  // 0x4D0000, whose top two six-bit groups are 19 and 16, hence "TQ==".
  std::uint32_t bits = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
  out.push_back(base64_alphabet[bits >> 18 & 63]);
  out.push_back(base64_alphabet[bits >> 12 & 63]);
  out.push_back(rest == 2 ? base64_alphabet[bits >> 6 & 63] : '=');
  out.push_back('=');
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    // Only the final group may carry padding, so "TQ==TQ==" is refused. Bytes already decoded are
    // dropped with the vector on failure.
    if (!decode_quad(text.substr(i, 4), i + 4 == text.size(), out)) return std::nullopt;
  }
  return out;
}

namespace {

// The kernel's generator: OpenSSL's first RAND_bytes seeds its own DRBG first (about a
// millisecond on the start's path) for bytes the kernel hands out in microseconds.
void fill_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const auto got = ::getrandom(out.data(), out.size(), 0);
    // A signal may interrupt the call before it delivers anything, and a call may also deliver
    // fewer bytes than asked, so the loop continues with the unfilled rest.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("random number generator failed");
    out = out.subspan(static_cast<std::size_t>(got));
  }
}

}  // namespace

Uuid uuid_v4() {
  Uuid uuid;
  fill_random(uuid.bytes);
  // Only the high four bits are replaced here and the top two of byte 8 below: 0xAB becomes 0x4B,
  // and 0xFF becomes 0xBF. The other 122 bits stay random.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

std::string format_simple(const Uuid& uuid) {
  return hex_encode(uuid.bytes);
}

std::string format_hyphenated(const Uuid& uuid) {
  std::string simple = format_simple(uuid);
  // The positions count the hyphens already inserted, so they must go in ascending order: the
  // second falls after 12 digits plus one hyphen, at 13.
  for (std::size_t at : {8, 13, 18, 23})
    simple.insert(at, 1, '-');
  return simple;
}

namespace {

std::optional<Uuid> parse_simple(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  auto bytes = hex_decode(digits);
  if (!bytes) return std::nullopt;
  Uuid uuid;
  std::copy(bytes->begin(), bytes->end(), uuid.bytes.begin());
  return uuid;
}

std::optional<Uuid> parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // Refuses both a missing hyphen and one elsewhere. The 36 characters therefore leave exactly
    // 32 for parse_simple, which checks that they are hex digits.
    if (hyphen_place != (text[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits.push_back(text[i]);
  }
  return parse_simple(digits);
}

}  // namespace

// Takes 32 bare digits, or the hyphenated form alone, in braces or after the lower-case prefix.
// Braces or the prefix around bare digits are refused, since parse_hyphenated insists on 36
// characters.
std::optional<Uuid> parse_uuid(std::string_view text) {
  constexpr std::string_view urn_prefix = "urn:uuid:";
  if (text.size() == 32) return parse_simple(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return parse_hyphenated(text.substr(1, 36));
  }
  if (text.starts_with(urn_prefix)) return parse_hyphenated(text.substr(urn_prefix.size()));
  return parse_hyphenated(text);
}

}  // namespace kestrival::crypto
