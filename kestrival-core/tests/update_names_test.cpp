// The update client's plain helpers: query encoding, error-body cuts, the download folder and
// file-name cleaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestrival/core/update/encoding.hpp"
#include "kestrival/core/update/paths.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::core::update {
namespace {

using namespace std::string_literals;

// Encoding works byte by byte, so a character gives one escape for each of its UTF-8 bytes: 中 is
// E4 B8 AD and becomes %E4%B8%AD. A space becomes %20 and a plus %2B, which keeps the two apart.
TEST(Urlencode, KeepsOnlyUnreservedBytesAndEncodesTheRestInUpperCaseHex) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  // The s suffix on the last row keeps its leading NUL; from a plain literal, std::string would
  // stop there and the row would test an empty text.
  const Case cases[] = {
      {"", ""},
      {"a b+~", "a%20b%2B~"},
      {"中", "%E4%B8%AD"},
      {"é", "%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a&b=c?d#e/f%", "a%26b%3Dc%3Fd%23e%2Ff%25"},
      {"*'()!", "%2A%27%28%29%21"},
      {"\0\x7f\xff"s, "%00%7F%FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(urlencode(c.text), c.encoded);
  }
}

// The limit counts bytes. If it falls inside a character, the cut moves back to where that
// character starts: ab中 is 2 + 3 bytes, so limits 3 and 4 both give ab.
TEST(Truncate, CutsAtTheByteLimitButNeverInsideACharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string cut;
  };
  const std::string a500(500, 'a');
  const Case cases[] = {
      {"short text unchanged", "abc", 200, "abc"},
      {"exactly the limit", std::string(200, 'x'), 200, std::string(200, 'x')},
      {"500 ASCII bytes", a500, 200, std::string(200, 'a')},
      {"limit 0", "abc", 0, ""},
      {"empty", "", 5, ""},
      {"limit after a whole character", "ab中", 5, "ab中"},
      {"limit one byte into a character", "ab中", 3, "ab"},
      {"limit two bytes into a character", "ab中", 4, "ab"},
      {"four-byte character", "a😀b", 4, "a"},
      {"200 with a character across the cut", std::string(199, 'a') + "中文", 200,
       std::string(199, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncate(c.text, c.max), c.cut);
  }
}

// The part after the last slash or backslash counts, and edge dots go only after unwanted
// characters are dropped: 中.bin becomes .bin, then bin. The other order would leave the dot in
// front. If nothing remains, the name is firmware.bin.
TEST(SafeFileName, HostileNamesNeverGiveASeparatorOrALeadingDot) {
  struct Case {
    const char* name;
    std::string given;
    std::string cleaned;
  };
  // The literal of the last row is split because a hex escape takes as many hex digits as follow:
  // unsplit, the f of fw would join \xfe.
  const Case cases[] = {
      {"plain name unchanged", "mouse_fw-1.2.3+build.7.bin", "mouse_fw-1.2.3+build.7.bin"},
      {"empty", "", "firmware.bin"},
      {"dots only", "...", "firmware.bin"},
      {"parent folder", "..", "firmware.bin"},
      {"slashes only", "///", "firmware.bin"},
      {"Chinese only", "固件升级", "firmware.bin"},
      {"unix path", "/etc/passwd", "passwd"},
      {"traversal", "../../.ssh/authorized_keys", "authorized_keys"},
      {"windows path to a dot-file", "C:\\Users\\x\\.hidden.bin", "hidden.bin"},
      {"mixed separators", "a/b\\c.bin", "c.bin"},
      {"trailing separator", "fw.bin/", "firmware.bin"},
      {"leading and trailing dots", "..fw.bin..", "fw.bin"},
      {"inner dots kept", "fw..bin", "fw..bin"},
      {"space inside dropped", "mouse fw.bin", "mousefw.bin"},
      {"surrounding white space", " \t\u3000fw.bin\n ", "fw.bin"},
      {"control characters", "fw\0\x01\x1b[2J.bin\x7f"s, "fw2J.bin"},
      {"non-ASCII dropped", "固件-v2.bin", "-v2.bin"},
      {"dot after dropped characters", "中.bin", "bin"},
      {"colon and shell characters", "fw:1;$(rm -rf).bin", "fw1rm-rf.bin"},
      {"ill-formed UTF-8",
       "\xff\xfe"
       "fw.bin",
       "fw.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cleaned = safe_file_name(c.given);
    EXPECT_EQ(cleaned, c.cleaned);
    // These two checks hold for any row, so a new row whose expected name broke the rule would
    // fail too.
    EXPECT_EQ(cleaned.find_first_of("/\\"), std::string::npos);
    EXPECT_NE(cleaned.front(), '.');
  }
}

// The call only works out the path, so code that writes there has to create the folder first.
TEST(UpdatesDir, IsTheUpdatesFolderOfThePerUserDataFolderAndIsNotCreated) {
  testkit::TempHome home;
  const auto dir = updates_dir();
  EXPECT_EQ(dir, home.data_dir() / "kestrival" / "updates");
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace kestrival::core::update
