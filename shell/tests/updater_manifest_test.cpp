/*
 * Runs the updater's text parsers on tables of good and bad input: versions, publication dates,
 * the update manifest, minisign public keys and the version named in a signature's trusted
 * comment. No server or file is involved and the tests share no state. Bad input must come back as
 * an empty result or an error text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kestrival/shell/updater/minisign.hpp"
#include "updater/manifest.hpp"

namespace kestrival::shell::updater {
namespace {

TEST(UpdateVersion, OrdersAsSemanticVersions) {
  // Each is lower than the next.
  const char* chain[] = {"0.0.9",      "0.1.0-alpha",  "0.1.0-alpha.1", "0.1.0-alpha.beta",
                         "0.1.0-beta", "0.1.0-beta.2", "0.1.0-beta.11", "0.1.0-rc.1",
                         "0.1.0",      "0.1.1",        "0.2.0",         "0.10.0",
                         "1.0.0",      "10.0.0"};
  // Neighbours are compared both ways, 13 pairs from 14 versions. Numeric parts compare as
  // numbers, so beta.11 is above beta.2 and 0.10.0 above 0.2.0; a numeric part ranks below a word,
  // so alpha.1 is below alpha.beta.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    SCOPED_TRACE(chain[i]);
    EXPECT_LT(*Version::parse(chain[i]), *Version::parse(chain[i + 1]));
    EXPECT_GT(*Version::parse(chain[i + 1]), *Version::parse(chain[i]));
  }
  // Build metadata does not count in a comparison, and a leading "v" is accepted but dropped from
  // the kept text.
  EXPECT_EQ(*Version::parse("0.2.0+build.7"), *Version::parse("v0.2.0"));
  EXPECT_EQ(Version::parse("v0.2.0")->text, "0.2.0");
}

TEST(UpdateVersion, RefusesWhatIsNotAVersion) {
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
        "1.2.3 ", "a.b.c", "-1.2.3", "1.2.3-ä", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(Version::parse(text)) << text;
  }
}

TEST(UpdateDate, RendersAsTheFrontEndShowsIt) {
  // The hour loses its leading zero (08 becomes 8), the fraction loses trailing zeros but keeps
  // one digit (.120 becomes .12, none becomes .0), and the offset gains seconds. An offset of
  // -00:00 is shown with a plus. A day that does not exist, a missing time and a missing offset
  // give no date.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2025-03-02T08:05:00Z", "2025-03-02 8:05:00.0 +00:00:00"},
      {"2025-03-02t18:05:09.120+08:00", "2025-03-02 18:05:09.12 +08:00:00"},
      {"2025-03-02 00:00:00.000000001-05:30", "2025-03-02 0:00:00.000000001 -05:30:00"},
      {"2025-03-02T10:00:00.000-00:00", "2025-03-02 10:00:00.0 +00:00:00"},
      // Years an Instant cannot hold are dates all the same.
      {"1600-01-01T00:00:00Z", "1600-01-01 0:00:00.0 +00:00:00"},
      {"0000-02-29T12:00:00+23:59", "0000-02-29 12:00:00.0 +23:59:00"},
      {"9999-12-31T23:59:59.999999999-23:59", "9999-12-31 23:59:59.999999999 -23:59:00"},
      {"2025-02-30T00:00:00Z", std::nullopt},
      {"2025-03-02", std::nullopt},
      {"2025-03-02T08:05:00", std::nullopt},
  };
  for (const auto& [text, rendered] : cases)
    EXPECT_EQ(render_date(text), rendered) << text;
}

TEST(UpdateManifest, ReadsRequiredAndOptionalFields) {
  auto full = parse_manifest(
      R"({"version":"0.2.0","notes":"n","pub_date":"2025-03-02T08:05:00Z","url":"https://h/p",)"
      R"("signature":"s","extra":[1]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->notes, "n");
  EXPECT_EQ(full->url, "https://h/p");
  // A missing field, one of the wrong type and an empty `url` share the same wording, so a number
  // is never turned into a version text.
  const std::pair<const char*, const char*> refused[] = {
      {"[]", "the update manifest is not readable: not a JSON object"},
      {R"({"url":"u","signature":"s"})", "the update manifest has no valid `version`"},
      {R"({"version":2,"url":"u","signature":"s"})", "the update manifest has no valid `version`"},
      {R"({"version":"0.2.0","url":"u"})", "the update manifest has no valid `signature`"},
      {R"({"version":"0.2.0","url":"","signature":"s"})", "the update manifest has no valid `url`"},
      {R"({"version":"0.2.0","url":"u","signature":"s","notes":5})",
       "the update manifest has no valid `notes`"},
  };
  for (const auto& [body, text] : refused)
    EXPECT_EQ(parse_manifest(body).error(), text) << body;
}

TEST(Minisign, ReadsPublicKeysAsTheProgramWritesThem) {
  // "Ed", key id 01..08, 32 key bytes of 0x11.
  const std::string line = "RWQBAgMEBQYHCBERERERERERERERERERERERERERERERERERERERERER";
  // 2 + 8 + 32 = 42 bytes, which base64 writes as 56 characters without padding.
  ASSERT_EQ(crypto::base64_decode(line)->size(), 42u);
  for (const std::string& text :
       {line, line + "\n",
        "untrusted comment: minisign public key 0807060504030201\n" + line + "\n",
        "untrusted comment: x\r\n" + line + "\r\n"}) {
    auto key = minisign::parse_public_key(text);
    ASSERT_TRUE(key) << text;
    // The id is shown with its bytes reversed: stored as 01 to 08, it reads 08 down to 01.
    EXPECT_EQ(minisign::display(key->key_id), "0807060504030201");
    EXPECT_EQ(key->key[31], 0x11);
  }
  // Dropping four characters removes three bytes, the "Ed" mark among them. "RWQ=" holds that mark
  // and nothing more. A first line must be an untrusted comment to be skipped, and a second key
  // line is refused.
  for (const std::string& text : {std::string(), line.substr(4), "comment\n" + line,
                                  line + "\n" + line, std::string("RWQ=")}) {
    EXPECT_FALSE(minisign::parse_public_key(text)) << text;
  }
}

TEST(Minisign, FindsTheSignedVersion) {
  // The version has to begin a field, and a tab or a space ends one, so "file:version:0.2.0" names
  // none. A bare "version:" gives an empty text, which is not the same as no version.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"timestamp:1\tfile:a\tversion:0.2.0", "0.2.0"},
      {"version:1.0.0-rc.1 file:x", "1.0.0-rc.1"},
      {"timestamp:1\tfile:version:0.2.0", std::nullopt},
      {"myversion:0.2.0", std::nullopt},
      {"", std::nullopt},
      {"version:", ""},
  };
  for (const auto& [comment, version] : cases) {
    EXPECT_EQ(minisign::signed_version(comment), version) << comment;
  }
}

}  // namespace
}  // namespace kestrival::shell::updater
