/*
 * Pins down the text helpers: UTF-8 validation, decoding and repair, white space, lower case,
 * quoting and cutting to a byte limit. Many of the tests walk a table of inputs and expected
 * results, with SCOPED_TRACE naming the row that fails. Offsets and limits count bytes, not
 * characters. On ill-formed input the strict functions report the first bad subpart as an error,
 * while the lossy ones put one U+FFFD in place of each.
 */
#include "kestrival/base/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestrival/testkit/fuzz_seeds.hpp"

namespace kestrival::text {
namespace {

using ::testing::ElementsAreArray;

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::optional<Utf8Error> error;  // absent: well-formed
};

// An error holds the index where the bad subpart starts and its length. The length is absent when
// the text ends while the sequence could still be completed: "ab" E5 A4 gives {2, absent}, but E5
// A4 "x" gives {0, 2}, as x rules out a third byte. After E0, ED or F4 the range of the second
// byte is narrower, so E0 80, ED A0 and F4 90 already fail at the lead byte, with length 1.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", std::nullopt},
    {"ascii", "copy paste", std::nullopt},
    {"two, three and four bytes", "\xC3\xA9\xE5\xA4\x8D\xF0\x9F\x98\x80", std::nullopt},
    {"highest code point", "\xF4\x8F\xBF\xBF", std::nullopt},
    {"lone continuation byte", "a\x80", Utf8Error{1, 1}},
    {"overlong two-byte lead", "\xC0\xAF", Utf8Error{0, 1}},
    {"overlong three-byte form", "\xE0\x80\xAF", Utf8Error{0, 1}},
    {"surrogate", "ok\xED\xA0\x80", Utf8Error{2, 1}},
    {"above U+10FFFF", "\xF4\x90\x80\x80", Utf8Error{0, 1}},
    {"lead byte F5", "\xF5\x80\x80\x80", Utf8Error{0, 1}},
    {"second continuation missing", "\xE5\xA4x", Utf8Error{0, 2}},
    {"third continuation wrong", "\xF0\x9F\x98x", Utf8Error{0, 3}},
    {"cut at the end", "ab\xE5\xA4", Utf8Error{2, std::nullopt}},
    {"cut after a lead byte", "\xF0", Utf8Error{0, std::nullopt}},
};

TEST(Utf8, ValidationFindsTheFirstIllFormedSubpart) {
  for (const auto& c : kUtf8Cases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_utf8(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), !c.error.has_value());
    if (c.error) {
      // Stops the test here, since error() may only be read from a result that holds no value.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

TEST(Utf8, ErrorTexts) {
  EXPECT_EQ(display(Utf8Error{3, 2}), "invalid utf-8 sequence of 2 bytes from index 3");
  EXPECT_EQ(display(Utf8Error{7, std::nullopt}), "incomplete utf-8 byte sequence from index 7");
}

TEST(Utf8, DecodeGivesCodePointsWithByteOffsets) {
  const auto decoded = decode_utf8("a\xC3\xA9\xE5\xA4\x8D\xF0\x9F\x98\x80");
  ASSERT_TRUE(decoded.has_value());
  // Each entry is the code point, its first byte and the byte after its last. The lengths 1, 2, 3
  // and 4 give the ends 1, 3, 6 and 10, each the start of the next.
  const std::vector<CodePoint> expected = {
      {U'a', 0, 1}, {U'\u00E9', 1, 3}, {U'\u590D', 3, 6}, {U'\U0001F600', 6, 10}};
  EXPECT_THAT(*decoded, ElementsAreArray(expected));

  // FF can't start a sequence. One bad byte fails the whole decode, and the two good characters
  // before it are not handed back.
  const auto bad = decode_utf8("ab\xFF");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), (Utf8Error{2, 1}));
}

TEST(Utf8, LossyIterationSpansEachIllFormedSubpart) {
  std::vector<CodePoint> seen;
  for (const CodePoint& c : chars("\xE5\xA4x\x80\xF0\x9F"))
    seen.push_back(c);
  // The spans cover all six bytes without a gap: E5 A4 is broken off by x, 80 stands alone, and F0
  // 9F is cut by the end of the text.
  const std::vector<CodePoint> expected = {{kReplacementCharacter, 0, 2},
                                           {U'x', 2, 3},
                                           {kReplacementCharacter, 3, 4},
                                           {kReplacementCharacter, 4, 6}};
  EXPECT_THAT(seen, ElementsAreArray(expected));
}

TEST(Utf8, LossyTextReplacesEachIllFormedSubpart) {
  EXPECT_EQ(lossy_utf8("plain 你好"), "plain 你好");
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xfe
  // escape.
  EXPECT_EQ(lossy_utf8("a\xff\xfe"
                       "b"),
            "a\uFFFD\uFFFD"
            "b");
  EXPECT_EQ(lossy_utf8("\xe4\xbd"
                       "x"),
            "\uFFFDx")
      << "a cut sequence is one subpart";
  // The explicit length carries the nul through; a plain C string would end at it.
  EXPECT_EQ(lossy_utf8(std::string_view("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(lossy_utf8(""), "");
}

TEST(Utf8, AppendEncodesAndReplacesNonCharacters) {
  std::string out;
  for (char32_t c : {U'a', U'\u00E9', U'\u590D', U'\U0001F600'})
    append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE5\xA4\x8D\xF0\x9F\x98\x80");

  std::string replaced;
  // A surrogate and a value above U+10FFFF have no UTF-8 form, so each is written as U+FFFD, the
  // bytes EF BF BD.
  append_utf8(replaced, static_cast<char32_t>(0xD800));
  append_utf8(replaced, static_cast<char32_t>(0x110000));
  EXPECT_EQ(replaced, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(WhiteSpace, IsExactlyTheUnicodeSet) {
  // The run U+2000 to U+200A is sampled at both ends and once between; the other members are all
  // listed.
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(is_white_space(c));
  }
  // Zero-width space, BOM, Mongolian vowel separator, information separators, CJK comma.
  const char32_t not_white[] = {0x200B, 0xFEFF, 0x180E, 0x1C, 0x1F, 0x00, U'a', 0x3001};
  for (char32_t c : not_white) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(is_white_space(c));
  }
}

struct TrimCase {
  const char* name;
  std::string text;
  std::string start;
  std::string end;
  std::string both;
};

// White space between other characters stays. The ideographic space takes three bytes and the
// no-break space two, so trimming has to step by whole characters from either end.
const TrimCase kTrimCases[] = {
    {"empty", "", "", "", ""},
    {"only white space", " \t\u3000\n", "", "", ""},
    {"ascii around", "  a b  ", "a b  ", "  a b", "a b"},
    {"ideographic and no-break space", "\u3000\u00A0复 制\u2029", "复 制\u2029",
     "\u3000\u00A0复 制", "复 制"},
    {"zero-width space stays", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
};

TEST(WhiteSpace, TrimRemovesWhiteSpaceAtTheEnds) {
  for (const auto& c : kTrimCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_start(c.text), c.start);
    EXPECT_EQ(trim_end(c.text), c.end);
    EXPECT_EQ(trim(c.text), c.both);
  }
}

struct LowerCase {
  const char* name;
  char32_t c;
  std::string lower;
};

// The result is a string because one character can become two, as U+0130 does. Sigma gives the
// ordinary small form here, since a single character has no word around it to make it final.
const LowerCase kLowerCases[] = {
    {"ascii letter", U'Q', "q"},
    {"ascii digit", U'7', "7"},
    {"latin-1", U'\u00C9', "\u00E9"},
    {"dotted capital I gives two characters", U'\u0130', "i\u0307"},
    {"capital sigma alone", U'\u03A3', "\u03C3"},
    {"cyrillic", U'\u0416', "\u0436"},
    {"fullwidth letter", U'\uFF21', "\uFF41"},
    {"deseret, outside the BMP", U'\U00010400', "\U00010428"},
    {"han stays", U'\u590D', "\u590D"},
    {"already lower", U'\u00DF', "\u00DF"},
};

TEST(LowerCase, FullMappingOfOneCharacter) {
  for (const auto& c : kLowerCases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty to show that the function appends and does not overwrite.
    std::string out = "x";
    append_lowercase(out, c.c);
    EXPECT_EQ(out, "x" + c.lower);
    std::string same;
    append_utf8(same, c.c);
    // The expected answer is worked out by comparing the character's own encoding with its lower
    // case, so the digit and U+00DF must give false.
    EXPECT_EQ(changes_when_lowercased(c.c), same != c.lower);
  }
}

TEST(LowerCase, WholeTextUsesFullMappingAndFinalSigma) {
  EXPECT_EQ(to_lowercase("Select ALL"), "select all");
  EXPECT_EQ(to_lowercase("\u0130STANBUL"), "i\u0307stanbul");
  // The first sigma ends a word and takes the final form U+03C2; the second has no letter before
  // it and becomes U+03C3.
  EXPECT_EQ(to_lowercase("\u039F\u0394\u039F\u03A3 \u03A3"), "\u03BF\u03B4\u03BF\u03C2 \u03C3");
  EXPECT_EQ(to_lowercase("\u6253\u5F00 Visual"), "\u6253\u5F00 visual");
  // The ill-formed byte is kept as it is, unlike in lossy_utf8, and the letter after it is still
  // lowered.
  EXPECT_EQ(to_lowercase("A\xFF"
                         "B"),
            "a\xFF"
            "b");
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  EXPECT_EQ(to_ascii_lowercase("Page_Up \u00C9"), "page_up \u00C9");
  EXPECT_TRUE(eq_ignore_ascii_case("SPACE", "space"));
  EXPECT_TRUE(eq_ignore_ascii_case("", ""));
  EXPECT_FALSE(eq_ignore_ascii_case("space", "spac"));
  EXPECT_FALSE(eq_ignore_ascii_case("\u00C9", "\u00E9"));
  // These two pairs differ only in bit 0x20, just like the cases of a letter (0x5B and 0x7B, 0x40
  // and 0x60), so folding by that bit alone would make them equal.
  EXPECT_FALSE(eq_ignore_ascii_case("[", "{"));
  EXPECT_FALSE(eq_ignore_ascii_case("@", "`"));
}

struct QuoteCase {
  const char* name;
  std::string text;
  std::string quoted;
};

// In the raw strings a backslash is a real character of the output. Escaped code points are
// written in lower-case hex within braces, ill-formed bytes one by one as \x with upper-case hex.
const QuoteCase kQuoteCases[] = {
    {"empty", "", R"("")"},
    {"plain", "copy", R"("copy")"},
    {"line feed", "a\nb", R"("a\nb")"},
    {"tab, carriage return, nul", std::string("\t\r\0", 3), R"("\t\r\0")"},
    {"quote and backslash", "say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
    {"apostrophe kept", "it's", R"("it's")"},
    {"other controls", "\x1B\x7F", R"("\u{1b}\u{7f}")"},
    {"printable unicode kept", "打开 微信 é", "\"打开 微信 é\""},
    {"ideographic space escaped", "a\u3000b", R"("a\u{3000}b")"},
    {"no-break space escaped", "\u00A0", R"("\u{a0}")"},
    {"line separator and format char", "\u2028\u200B\uFEFF", R"("\u{2028}\u{200b}\u{feff}")"},
    {"combining mark escaped", "e\u0301", R"("e\u{301}")"},
    {"private use", "\uE000", R"("\u{e000}")"},
    {"unassigned", "\U0003FFFF", R"("\u{3ffff}")"},
    {"emoji kept", "\U0001F600", "\"\U0001F600\""},
    {"ill-formed bytes", "a\xFF\xE5\xA4", R"("a\xFF\xE5\xA4")"},
};

TEST(DebugQuote, EscapesWhatCannotBeSeen) {
  for (const auto& c : kQuoteCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(debug_quote(c.text), c.quoted);
  }
}

TEST(CutWithEllipsis, KeepsWholeCharactersBeforeTheEllipsisWithinTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string cut;
  };
  // The ellipsis takes 3 bytes of the limit, but only when the text is too long. "a错bc" has 6
  // bytes against a limit of 5, which leaves 2 for text: a fits, the three-byte character does
  // not, and the result is 4 bytes long. Two emoji make 8 against 7, which leaves 4, just enough
  // for one.
  const Case cases[] = {
      {"fits exactly", "abcdef", 6, "abcdef"},
      {"one byte over", "abcdefg", 6, "abc…"},
      {"a character that fits exactly", "a错b", 5, "a错b"},
      {"cut inside a character", "a错bc", 5, "a…"},
      {"four-byte character", "😀😀", 7, "😀…"},
      {"only the ellipsis fits", "错错", 3, "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_with_ellipsis(c.text, c.limit), c.cut);
  }
}

}  // namespace
}  // namespace kestrival::text

namespace kestrival::text {
namespace {

TEST(TextFuzzSeeds, AreValidUtf8) {
  for (const auto& seed : testkit::fuzz_seeds("kestrival-base", "text")) {
    SCOPED_TRACE(seed.name);
    // A seed with a stray byte fails here under its own name, and the loop goes on to the next.
    EXPECT_TRUE(is_valid_utf8(seed.text()));
  }
}

}  // namespace
}  // namespace kestrival::text
