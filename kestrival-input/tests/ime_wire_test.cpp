// The input-method socket protocol: the bridge's lines, reading the input method's lines, and
// cutting the stream into lines of bounded length.
#include <gtest/gtest.h>

#include "kestrival/input/ime/wire.hpp"

namespace kestrival::input::ime {
namespace {

TEST(ImeWire, BridgeLinesAreCompactWithSortedKeys) {
  // The expected text has no newline at its end: the functions give the bare message, and ending
  // the line is left to whoever sends it.
  EXPECT_EQ(session_start_line(7), R"({"session":7,"type":"session_start"})");
  EXPECT_EQ(partial_line(7, "ab"), R"({"session":7,"text":"ab","type":"partial"})");
  EXPECT_EQ(commit_line(7, "abc"), R"({"session":7,"text":"abc","type":"commit"})");
  EXPECT_EQ(cancel_line(7), R"({"session":7,"type":"cancel"})");
  // Session numbers use the full unsigned 64-bit range. Written by way of a double, this one would
  // round up to 18446744073709551616.
  EXPECT_EQ(session_start_line(UINT64_MAX),
            R"({"session":18446744073709551615,"type":"session_start"})");
  EXPECT_EQ(partial_line(1, "你好\"\\\n\t\x01"),
            "{\"session\":1,\"text\":\"你好\\\"\\\\\\n\\t\\u0001\",\"type\":\"partial\"}")
      << "UTF-8 as is; only quotes, backslashes and control characters escaped";
  EXPECT_EQ(commit_line(2, ""), R"({"session":2,"text":"","type":"commit"})");
}

TEST(ImeWire, InputMethodLines) {
  using Kind = ImeMessage::Kind;
  struct Case {
    const char* line;
    std::optional<ImeMessage> expect;
  };
  // Both hello and active give Kind::Active. Only a JSON true sets a flag, so "yes" and 1 read as
  // false, and a session that is not an unsigned integer (-7, 7.0, "7") reads as 0 without the
  // line being refused. Of a repeated key the last value wins. No message comes from an unknown,
  // wrongly cased or non-string type, from JSON that is not an object, or from text after the
  // object.
  const Case cases[] = {
      {R"({"type":"hello","active":true})", ImeMessage{Kind::Active, true, 0, false}},
      {R"({"active":true,"type":"active"})", ImeMessage{Kind::Active, true, 0, false}},
      {R"({"type":"hello"})", ImeMessage{Kind::Active, false, 0, false}},
      {R"({"type":"active","active":"yes"})", ImeMessage{Kind::Active, false, 0, false}},
      {R"({"type":"active","active":1})", ImeMessage{Kind::Active, false, 0, false}},
      {R"({"type":"committed","session":7,"ok":true,"extra":[1]})",
       ImeMessage{Kind::Committed, false, 7, true}},
      {R"({"type":"committed","session":7})", ImeMessage{Kind::Committed, false, 7, false}},
      {R"({"type":"committed","ok":true})", ImeMessage{Kind::Committed, false, 0, true}},
      {R"({"type":"committed","session":-7,"ok":true})",
       ImeMessage{Kind::Committed, false, 0, true}},
      {R"({"type":"committed","session":7.0,"ok":true})",
       ImeMessage{Kind::Committed, false, 0, true}},
      {R"({"type":"committed","session":"7","ok":true})",
       ImeMessage{Kind::Committed, false, 0, true}},
      {R"({"type":"committed","session":18446744073709551615,"ok":true})",
       ImeMessage{Kind::Committed, false, UINT64_MAX, true}},
      {R"({"type":"cancelled","session":3})", ImeMessage{Kind::Cancelled, false, 3, false}},
      {R"({"type":"cancelled"})", ImeMessage{Kind::Cancelled, false, 0, false}},
      {R"({"type":"hello","active":false,"active":true})",
       ImeMessage{Kind::Active, true, 0, false}},
      {R"({"type":"partial","session":1})", std::nullopt},
      {R"({"type":"HELLO","active":true})", std::nullopt},
      {R"({"type":1,"active":true})", std::nullopt},
      {R"({"active":true})", std::nullopt},
      {R"(["hello"])", std::nullopt},
      {R"("hello")", std::nullopt},
      {"{\"type\":\"hello\"", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"({"type":"hello","active":true} {})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_ime_line(c.line), c.expect);
  }
}

// Feeds `chunks` and collects what the framer gives until it needs more or refuses.
struct Framed {
  std::vector<std::string> lines;
  bool too_long = false;
};

// Every feed is followed by next() until it reports NeedMore, because one chunk can complete
// several lines. TooLong ends the run at once, with the lines already cut still in the result. The
// framer belongs to the caller, who can go on to ask it for the unfinished rest.
Framed frame(LineFramer& framer, const std::vector<std::string>& chunks) {
  Framed out;
  std::string line;
  for (const auto& chunk : chunks) {
    framer.feed(chunk);
    for (;;) {
      const auto status = framer.next(line);
      if (status == LineFramer::Status::NeedMore) break;
      if (status == LineFramer::Status::TooLong) {
        out.too_long = true;
        return out;
      }
      out.lines.push_back(line);
    }
  }
  return out;
}

TEST(ImeWire, LinesUpToTheLimitIncludingTheirNewline) {
  const std::string longest(max_line_bytes - 1, 'x');  // with its "\n": exactly the limit
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    bool too_long;
  };
  // The limit counts the newline. In pieces, limit - 1 bytes without a newline still wait for
  // more, since a newline may come next. One byte further the buffer holds the whole limit without
  // a newline, so the line is refused without waiting for its end. Lines complete before that
  // point are still delivered, as "ok" is in the last row.
  const Case cases[] = {
      {"two lines in one chunk", {"a\nbc\n"}, {"a", "bc"}, false},
      {"a line split over chunks", {"a", "b", "c\nd", "\n"}, {"abc", "d"}, false},
      {"empty lines", {"\n\n"}, {"", ""}, false},
      {"exactly the limit", {longest + "\n"}, {longest}, false},
      {"exactly the limit in pieces",
       {longest.substr(0, 10), longest.substr(10), "\nz\n"},
       {longest, "z"},
       false},
      {"one byte more", {longest + "x\n"}, {}, true},
      {"one byte more, the newline not yet there", {longest + "x"}, {}, true},
      {"a good line before an over-long one", {"ok\n" + longest + "xy"}, {"ok"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineFramer framer;
    const Framed got = frame(framer, c.chunks);
    EXPECT_EQ(got.lines, c.lines);
    EXPECT_EQ(got.too_long, c.too_long);
  }
}

TEST(ImeWire, TheBytesAfterTheLastNewlineAreTheLastLine) {
  LineFramer framer;
  EXPECT_EQ(frame(framer, {"a\nrest"}).lines, (std::vector<std::string>{"a"}));
  EXPECT_EQ(framer.take_rest(), "rest");
  // Taking the rest empties the framer, so a second call gives nothing. A stream that ended on a
  // newline has no last line either, rather than an empty one.
  EXPECT_EQ(framer.take_rest(), std::nullopt);
  LineFramer whole;
  EXPECT_EQ(frame(whole, {"a\n"}).lines, (std::vector<std::string>{"a"}));
  EXPECT_EQ(whole.take_rest(), std::nullopt);
}

TEST(ImeWire, LinesStayWholeWhileTheBufferIsCompacted) {
  LineFramer framer(16);
  const std::string stream = "0123456789\nabc\n";
  std::string line;
  std::vector<std::string> got;
  for (int round = 0; round < 50; ++round) {
    // Pieces of changing sizes, so lines begin and end anywhere in a feed.
    for (std::size_t at = 0; at < stream.size();) {
      // Sizes run from 1 to 7, cut to what is left of the 15 bytes. Round 0 feeds 1, 2, 4, 1, 2, 4
      // and 1 bytes; the next rounds start from another remainder, so the cuts shift.
      const std::size_t take = std::min<std::size_t>(1 + (round + at) % 7, stream.size() - at);
      framer.feed(std::string_view(stream).substr(at, take));
      at += take;
      while (framer.next(line) == LineFramer::Status::Line)
        got.push_back(line);
    }
  }
  // Two lines in each of 50 rounds. A refusal by the framer would end the inner loop quietly, and
  // shows up here as a missing line.
  ASSERT_EQ(got.size(), 100u);
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], i % 2 == 0 ? "0123456789" : "abc") << i;
}

}  // namespace
}  // namespace kestrival::input::ime
