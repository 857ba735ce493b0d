// minisign public keys and signatures (Ed25519), as the `minisign` program writes them.
//
//   public key   base64( "Ed" | key id (8) | Ed25519 public key (32) ), alone or as the second
//                line of the key file after its "untrusted comment:" line
//   signature    untrusted comment: <text>
//                base64( "ED" | key id (8) | Ed25519 signature of BLAKE2b-512(file) (64) )
//                trusted comment: <text>
//                base64( Ed25519 signature of (the 64 signature bytes | the trusted text) )
//
// Only prehashed ("ED") signatures are accepted; the legacy form ("Ed", the whole file signed)
// is refused. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/crypto.hpp"
#include "kestrival/base/result.hpp"

namespace kestrival::shell::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, crypto::ed25519_public_key_len> key{};
};

struct Signature {
  KeyId key_id{};
  std::array<std::uint8_t, crypto::ed25519_signature_len> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto::ed25519_signature_len> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits, most significant byte first.
[[nodiscard]] std::string display(const KeyId& id);

// Reads the key line or the whole key file text (surrounding blanks and CR ignored).
[[nodiscard]] Result<PublicKey, std::string> parse_public_key(std::string_view text);

// Reads the signature file's text.
[[nodiscard]] Result<Signature, std::string> parse_signature(std::string_view text);

// Checks that `signature` was made by `key` over the file whose BLAKE2b-512 digest is `digest`,
// and that its trusted comment is the signer's. Gives the trusted comment.
[[nodiscard]] Result<std::string, std::string> verify(const PublicKey& key,
                                                      const Signature& signature,
                                                      const crypto::Blake2b512Digest& digest);

// The value of the "version:" field of a trusted comment (fields are separated by tabs or
// blanks, as in "timestamp:1700000000\tfile:kestrival-client\tversion:0.2.0"); none without one.
[[nodiscard]] std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace kestrival::shell::updater::minisign
