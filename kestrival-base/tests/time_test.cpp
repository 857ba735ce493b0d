/*
 * Pins how instants turn into text and back: RFC 3339 in UTC, and local clock and file-stamp forms
 * in the process's time zone. The RFC 3339 tests build expected instants from calendar fields, so
 * writer and parser are each checked against an independent value as well as each other. The
 * local-time tests share one piece of process-wide state, the TZ variable, which their fixture
 * sets before formatting and puts back afterwards.
 */
#include "kestrival/base/time.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "kestrival/testkit/env.hpp"

namespace kestrival::time {
namespace {

using namespace std::chrono;

// Takes the fields as UTC and adds `frac` forward in time, also before the epoch: 1969-12-31
// 23:59:59 with 500 ms is -1 s + 0.5 s, half a second before zero.
Instant at(int y, unsigned mo, unsigned d, int h, int mi, int s, nanoseconds frac = {}) {
  return time_point_cast<system_clock::duration>(sys_days(year(y) / mo / d) + hours(h) +
                                                 minutes(mi) + seconds(s) + frac);
}

TEST(Rfc3339, FractionUsesFewestOf369Digits) {
  struct Case {
    const char* name;
    Instant instant;
    const char* text;
  };
  // Fractions grow in groups of three digits, so 120 ms keeps its trailing zero as ".120" and a
  // single nanosecond needs all nine digits.
  const Case cases[] = {
      {"whole second", at(2026, 12, 15, 20, 13, 25), "2026-12-15T20:13:25+00:00"},
      {"milliseconds", at(2026, 12, 15, 20, 13, 25, milliseconds(120)),
       "2026-12-15T20:13:25.120+00:00"},
      {"microseconds", at(2026, 12, 15, 20, 13, 25, microseconds(123456)),
       "2026-12-15T20:13:25.123456+00:00"},
      {"nanoseconds", at(2026, 12, 15, 20, 13, 25, nanoseconds(123456789)),
       "2026-12-15T20:13:25.123456789+00:00"},
      {"one nanosecond", at(2026, 1, 2, 3, 4, 5, nanoseconds(1)),
       "2026-01-02T03:04:05.000000001+00:00"},
      {"epoch", Instant{}, "1970-01-01T00:00:00+00:00"},
      {"before the epoch", at(1969, 12, 31, 23, 59, 59, milliseconds(500)),
       "1969-12-31T23:59:59.500+00:00"},
      {"leap day", at(2024, 2, 29, 0, 0, 0), "2024-02-29T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rfc3339_utc(c.instant), c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.instant);
  }
}

TEST(Rfc3339, ParsesOffsetsAndRefusesMalformedText) {
  // The offset is subtracted to reach UTC: 21:43:25 at +01:30 and 15:13:25 at -05:00 are both
  // 20:13:25.
  const Instant expected = at(2026, 12, 15, 20, 13, 25, milliseconds(5));
  for (const char* text : {"2026-12-15T20:13:25.005Z", "2026-12-15t20:13:25.005z",
                           "2026-12-15 20:13:25.005+00:00", "2026-12-15T21:43:25.005+01:30",
                           "2026-12-15T15:13:25.005-05:00", "2026-12-15T20:13:25.00500Z"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_rfc3339(text), expected);
  }
  // Each entry breaks one rule, such as 29 February in 2026, which is no leap year, a tenth
  // fraction digit, or a space after the zone.
  for (const char* bad :
       {"", "2026-12-15", "2026-12-15T20:13:25", "2026-12-15T20:13Z", "2026-13-01T00:00:00Z",
        "2026-02-29T00:00:00Z", "2026-12-15T24:00:00Z", "2026-12-15T20:60:00Z",
        "2026-12-15T20:13:60Z", "2026-12-15T20:13:25.Z", "2026-12-15T20:13:25.1234567891Z",
        "2026-12-15T20:13:25+0100", "2026-12-15T20:13:25+24:00", "2026-12-15T20:13:25Z ",
        "26-12-15T20:13:25Z", "2026-12-15X20:13:25Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_rfc3339(bad).has_value());
    EXPECT_FALSE(is_rfc3339(bad));
  }
}

// An Instant counts nanoseconds in 64 bits: valid dates beyond that are refused, not wrapped.
TEST(Rfc3339, DatesBeyondAnInstantsRangeAreValidButNotParsed) {
  // The range applies to the UTC result, so 01:17:16 at +01:30 falls back to the last valid second
  // of the day before. At the lower end the whole second alone, -9223372037 s, is out of range;
  // only its fraction .145224192 brings the sum up to the minimum.
  const std::pair<const char*, std::optional<Instant>> cases[] = {
      {"2262-04-11T23:47:16.854775807Z", Instant::max()},
      {"2262-04-12T01:17:16.854775807+01:30", Instant::max()},
      {"1677-09-21T00:12:43.145224192Z", Instant::min()},
      {"1677-09-20T19:12:43.145224192-05:00", Instant::min()},
      {"2262-04-11T23:47:16.854775808Z", std::nullopt},
      {"2262-04-11T23:47:17Z", std::nullopt},
      {"1677-09-21T00:12:43.145224191Z", std::nullopt},
      {"1677-09-21T00:12:43Z", std::nullopt},
      {"1600-01-01T00:00:00Z", std::nullopt},
      {"2300-06-30T12:00:00.5+08:00", std::nullopt},
      {"0000-01-01T00:00:00+23:59", std::nullopt},
      {"9999-12-31T23:59:59.999999999-23:59", std::nullopt},
  };
  for (const auto& [text, instant] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_rfc3339(text), instant);
    // Validity is judged on the text alone, so it holds even for the rows that parse to nothing.
    EXPECT_TRUE(is_rfc3339(text));
  }
}

TEST(Rfc3339, NowRoundTrips) {
  std::string now = now_rfc3339_utc();
  EXPECT_TRUE(now.ends_with("+00:00"));
  EXPECT_TRUE(parse_rfc3339(now).has_value());
}

// Sets TZ for one test; the zone before comes back afterwards.
class LocalTime : public ::testing::Test {
 protected:
  // The variable must be restored before `tzset`, which rereads TZ; the other way round the C
  // library would keep the test's zone.
  void TearDown() override {
    env_.reset();
    ::tzset();
  }
  // `emplace` destroys the earlier guard before building the new one, so repeated calls in one
  // test don't stack up.
  void zone(const char* tz) {
    env_.emplace().set("TZ", tz);
    ::tzset();
  }

 private:
  std::optional<testkit::ScopedEnv> env_;
};

TEST_F(LocalTime, FormatsInTheProcessZone) {
  struct Case {
    const char* zone;
    Instant instant;
    const char* clock;
    const char* stamp;
  };
  // POSIX zone strings count hours west of UTC, hence "JST-9" lies east and "EST5" west.
  // Milliseconds are cut, not rounded: 123999 microseconds give ".123".
  const Case cases[] = {
      {"UTC0", at(2026, 12, 15, 20, 13, 25, microseconds(123999)), "20:13:25.123",
       "20261215-201325-123"},
      {"UTC0", at(2026, 1, 2, 3, 4, 5), "03:04:05.000", "20260102-030405-000"},
      // Fixed zone nine hours east: the local date is already the next day.
      {"JST-9", at(2026, 12, 31, 20, 0, 0, milliseconds(7)), "05:00:00.007", "20270101-050000-007"},
      // Five and a half hours east, as a half-hour zone.
      {"IST-5:30", at(2026, 6, 1, 0, 0, 0, milliseconds(999)), "05:30:00.999",
       "20260601-053000-999"},
      {"EST5", at(1969, 12, 31, 23, 59, 59, milliseconds(250)), "18:59:59.250",
       "19691231-185959-250"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    zone(c.zone);
    EXPECT_EQ(local_clock_millis(c.instant), c.clock);
    EXPECT_EQ(local_file_stamp(c.instant), c.stamp);
  }
}

TEST_F(LocalTime, NowFormsHaveTheirShape) {
  zone("UTC0");
  // 12 is 8 for the time, a point and 3 digits; 19 is 8 + 1 + 6 + 1 + 3 for date, time and
  // milliseconds with their hyphens.
  EXPECT_EQ(now_local_clock_millis().size(), 12u);
  EXPECT_EQ(now_local_file_stamp().size(), 19u);
}

}  // namespace
}  // namespace kestrival::time
