/*
 * Reads minisign public keys and signature files and checks a signature against a file's
 * BLAKE2b-512 digest. The parsers check line count, decoded size and algorithm letters before they
 * copy fixed ranges out of the bytes, so verify works on complete fields only. verify returns the
 * trusted comment once both signatures hold, and signed_version picks the version out of such a
 * comment.
 */
#include "kestrival/shell/updater/minisign.hpp"

#include <algorithm>
#include <vector>

#include "texts.hpp"

namespace kestrival::shell::updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view strip(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The lines of `text` without their line ends.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  // A final line end adds no empty line, so the line counts checked by the parsers hold with or
  // without it.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The caller must have checked that bytes holds at least from + N elements; nothing is checked
// here.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes,
             std::size_t from) {
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
}

}  // namespace

std::string display(const KeyId& id) {
  // minisign stores the id little-endian and prints it as a number.
  std::array<std::uint8_t, 8> reversed;
  // Stored bytes 01 02 03 04 05 06 07 08 are shown as 0807060504030201.
  std::reverse_copy(id.begin(), id.end(), reversed.begin());
  std::string hex = crypto::hex_encode(reversed);
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
  return hex;
}

Result<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto all = lines(strip(text));
  // The comment line is optional: a bare base64 line is accepted too.
  if (all.size() == 2 && all[0].starts_with(kUntrusted)) all.erase(all.begin());
  if (all.size() != 1) return fail(texts::unreadable_pubkey());
  const auto bytes = crypto::base64_decode(strip(all[0]));
  // 42 bytes are 2 algorithm letters, an 8-byte key id from offset 2 and a 32-byte key from offset
  // 10.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail(texts::unreadable_pubkey());
  }
  PublicKey key;
  copy_to(key.key_id, *bytes, 2);
  copy_to(key.key, *bytes, 10);
  return key;
}

Result<Signature, std::string> parse_signature(std::string_view text) {
  const auto all = lines(strip(text));
  if (all.size() != 4 || !all[0].starts_with(kUntrusted) || !all[2].starts_with(kTrusted)) {
    return fail(texts::signature_unreadable());
  }
  const auto signature = crypto::base64_decode(strip(all[1]));
  const auto global = crypto::base64_decode(strip(all[3]));
  // 74 bytes are 2 letters, the 8-byte key id and a 64-byte signature; the global signature is 64
  // bytes with nothing before it.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return fail(texts::signature_unreadable());
  }
  if ((*signature)[0] != 'E' || ((*signature)[1] != 'D' && (*signature)[1] != 'd')) {
    return fail(texts::signature_unreadable());
  }
  // "Ed" signs the file's own bytes, whereas verify has only the digest that "ED" signs. It is
  // well formed, so it gets its own error.
  if ((*signature)[1] == 'd') return fail(texts::signature_legacy());
  Signature out;
  copy_to(out.key_id, *signature, 2);
  copy_to(out.signature, *signature, 10);
  // Kept byte for byte, as the global signature covers this text.
  out.trusted_comment = std::string(all[2].substr(kTrusted.size()));
  copy_to(out.global_signature, *global, 0);
  return out;
}

Result<std::string, std::string> verify(const PublicKey& key, const Signature& signature,
                                        const crypto::Blake2b512Digest& digest) {
  // Compared first so that a signature made with another key is reported as that, with both ids,
  // and not as an invalid one.
  if (signature.key_id != key.key_id) {
    return fail(texts::signature_other_key(display(signature.key_id), display(key.key_id)));
  }
  if (!crypto::ed25519_verify(key.key, digest, signature.signature)) {
    return fail(texts::signature_invalid());
  }
  // The global signature covers the file signature followed by the comment, in this order, which
  // ties the comment to this one file.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (!crypto::ed25519_verify(key.key, signed_comment, signature.global_signature)) {
    return fail(texts::trusted_comment_invalid());
  }
  return signature.trusted_comment;
}

// Fields are separated by spaces or tabs and the first match wins: "timestamp:1 version:0.2.0"
// gives "0.2.0". Pass the comment that verify returned, since this function checks no signature.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    const auto end = trusted_comment.find_first_of(" \t", at);
    const auto field = trusted_comment.substr(at, end - at);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace kestrival::shell::updater::minisign
