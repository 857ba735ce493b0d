/*
 * Checks digests, Ed25519 verification, hex and Base64 coding and UUIDs, largely against published
 * vectors kept in tables. Binary values are written as hex, so the digest tests compare through
 * hex_encode and the signature tests read their inputs through hex_decode; a change in the hex
 * code therefore shows up in those tests as well. Encoders are checked against exact text, and
 * decoders also against malformed text, which they must refuse with an empty result.
 */
#include "kestrival/base/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kestrival::crypto {
namespace {

// A failed decode is reported here with the offending text, but the test goes on with an empty
// vector, because ASSERT macros can't be used in a function that returns a value. Callers that
// need a certain length must check it themselves.
std::vector<std::uint8_t> unhex(std::string_view text) {
  auto bytes = hex_decode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// A null sha384 or sha512 means that digest is not checked for this input; sha256 is needed in
// every row.
struct DigestCase {
  const char* name;
  std::string input;
  const char* sha256;
  const char* sha384;
  const char* sha512;
};

// FIPS 180-2 appendix examples.
const DigestCase digest_cases[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b"
     "95b",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2f63b931bd47417a81a538327af927da3e"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5a7",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", nullptr, nullptr},
    {"million a", std::string(1'000'000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", nullptr, nullptr},
};

TEST(Digest, KnownVectors) {
  for (const auto& c : digest_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex_encode(sha256(byte_view(c.input))), c.sha256);
    if (c.sha384 != nullptr) {
      EXPECT_EQ(hex_encode(sha384(byte_view(c.input))), c.sha384);
    }
    if (c.sha512 != nullptr) {
      EXPECT_EQ(hex_encode(sha512(byte_view(c.input))), c.sha512);
    }
  }
}

TEST(Digest, Blake2b512OfAbc) {
  EXPECT_EQ(hex_encode(blake2b512(byte_view("abc"))),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5"
            "de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

TEST(Digest, HasherInPiecesMatchesOneShotAndResetsAfterFinish) {
  // The size is not a multiple of the 4096-byte piece: 24 full pieces make 98,304 bytes and the
  // last one has 1,699, where substr stops at the end of the input.
  const std::string input(100'003, 'q');
  Sha256Hasher hasher;
  for (std::size_t at = 0; at < input.size(); at += 4096) {
    hasher.update(byte_view(std::string_view(input).substr(at, 4096)));
  }
  EXPECT_EQ(hasher.finish(), sha256(byte_view(input)));
  // After finish the hasher starts from empty input again.
  EXPECT_EQ(hex_encode(hasher.finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  Blake2b512Hasher blake;
  blake.update(byte_view("a"));
  blake.update(byte_view("bc"));
  EXPECT_EQ(blake.finish(), blake2b512(byte_view("abc")));
}

struct SignatureCase {
  const char* name;
  const char* public_key;
  const char* message;
  const char* signature;
  bool valid;
};

// RFC 8032 section 7.1, tests 1 and 2, and the same with one bit changed.
const SignatureCase signature_cases[] = {
    {"test 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "4"
     "6bd25bf5f0595bbe24655141438e7a100b",
     true},
    {"test 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d"
     "8c387b2eaeb4302aeeb00d291612bb0c00",
     true},
    {"test 1 with a message byte",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "00",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "4"
     "6bd25bf5f0595bbe24655141438e7a100b",
     false},
    {"test 2 signature bit flipped",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "93a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d"
     "8c387b2eaeb4302aeeb00d291612bb0c00",
     false},
    {"test 1 signature under test 2 key",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "4"
     "6bd25bf5f0595bbe24655141438e7a100b",
     false},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& c : signature_cases) {
    SCOPED_TRACE(c.name);
    auto key = unhex(c.public_key);
    auto message = unhex(c.message);
    auto signature = unhex(c.signature);
    // These must stop the test, not just report: the fixed-size spans below take 32 and 64 bytes
    // from the pointers without knowing the vectors' lengths, so a short vector would be read past
    // its end.
    ASSERT_EQ(key.size(), ed25519_public_key_len);
    ASSERT_EQ(signature.size(), ed25519_signature_len);
    EXPECT_EQ(ed25519_verify(std::span<const std::uint8_t, 32>(key.data(), 32), message,
                             std::span<const std::uint8_t, 64>(signature.data(), 64)),
              c.valid);
  }
}

TEST(Hex, EncodeLowerCaseAndDecodeEitherCase) {
  const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000fa5ff");
  EXPECT_EQ(hex_encode({}), "");
  EXPECT_EQ(hex_decode("000FA5ff"), bytes);
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});
  // Odd lengths, a letter past f, a leading space, a 0x prefix and a sign: only pairs of hex
  // digits are accepted, with none of the leniency of strtol-like number parsing.
  for (const char* bad : {"0", "abc", "0g", " 00", "0x00", "+1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(hex_decode(bad).has_value());
  }
}

struct Base64Case {
  const char* plain;
  const char* encoded;
};

// RFC 4648 section 10, plus bytes that use "+" and "/".
const Base64Case base64_cases[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/"},
};

// The last row gives both special characters: the bytes fb ff bf split into the six-bit groups 62,
// 63, 62, 63, which are "+/+/". Plain text is a C string here, so a row can't hold a zero byte.
TEST(Base64, Rfc4648Vectors) {
  for (const auto& c : base64_cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64_encode(byte_view(c.plain)), c.encoded);
    auto decoded = base64_decode(c.encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain);
  }
}

// Beyond wrong padding, whitespace and the URL-safe alphabet, text with stray bits is refused: in
// "Zh==" the h is 33, binary 100001, and its low four bits belong to no byte, so they must be zero
// as in "Zg==". "Zm9=" fails likewise, against "Zm8=".
TEST(Base64, RefusesMalformedText) {
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm 9", "Zg==Zm9v", "Zh==", "Zm9=", "Zm-v",
                          "Zm_v", "====", "Z=g="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad).has_value());
  }
}

TEST(Uuid, V4HasVersionAndVariantAndDiffers) {
  std::set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    Uuid uuid = uuid_v4();
    // The high four bits of byte 6 hold the version, 4, and the high two bits of byte 8 the
    // variant, binary 10.
    EXPECT_EQ(uuid.bytes[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes[8] >> 6, 2);
    std::string simple = format_simple(uuid);
    EXPECT_EQ(simple.size(), 32u);
    EXPECT_EQ(simple.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(parse_uuid(format_hyphenated(uuid)), uuid);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, FormatsAndParsesTheWrittenForms) {
  const Uuid expected = *parse_uuid("67e5504410b1426f9247bb680e5fe0c8");
  EXPECT_EQ(format_hyphenated(expected), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(format_simple(expected), "67e5504410b1426f9247bb680e5fe0c8");
  for (const char* form :
       {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(parse_uuid(form), expected);
  }
  // Braces and the urn prefix are accepted only with the hyphenated form, and hyphens must stand
  // in their exact places: the fourth text has the right 36 characters, but its hyphens are
  // shifted.
  for (const char* bad :
       {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044-10b1-426f-9247-bb680e5fe0c8a",
        "67e5504410b1-426f-9247-bb680e5fe0c8-", "67e55044_10b1_426f_9247_bb680e5fe0c8",
        "{67e5504410b1426f9247bb680e5fe0c8}", "67e55044-10b1-426f-9247-bb680e5fe0cg",
        "urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8",
        " 67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_uuid(bad).has_value());
  }
}

}  // namespace
}  // namespace kestrival::crypto
