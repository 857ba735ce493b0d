#include "kestrival/base/time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace kestrival::time {

namespace {

using namespace std::chrono;

// The second's fraction with the fewest of 3, 6 or 9 digits that hold it; empty when zero.
std::string fraction_text(nanoseconds fraction) {
  auto ns = fraction.count();
  if (ns == 0) return {};
  if (ns % 1'000'000 == 0) return fmt::format(".{:03}", ns / 1'000'000);
  if (ns % 1'000 == 0) return fmt::format(".{:06}", ns / 1'000);
  return fmt::format(".{:09}", ns);
}

// The local calendar fields of `at` and its milliseconds within the second.
struct LocalFields {
  std::tm tm{};
  long long millis = 0;
};

LocalFields local_fields(Instant at) {
  auto whole = floor<seconds>(at);
  LocalFields fields;
  fields.millis = duration_cast<milliseconds>(at - whole).count();
  std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(whole));
  if (::localtime_r(&t, &fields.tm) == nullptr) ::gmtime_r(&t, &fields.tm);
  return fields;
}

}  // namespace

std::string rfc3339_utc(Instant at) {
  auto day = floor<days>(at);
  year_month_day date{day};
  hh_mm_ss clock{duration_cast<nanoseconds>(at - day)};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     fraction_text(clock.subseconds()));
}

std::string now_rfc3339_utc() {
  return rfc3339_utc(system_clock::now());
}

std::string local_clock_millis(Instant at) {
  LocalFields f = local_fields(at);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", f.tm.tm_hour, f.tm.tm_min, f.tm.tm_sec, f.millis);
}

std::string now_local_clock_millis() {
  return local_clock_millis(system_clock::now());
}

std::string local_file_stamp(Instant at) {
  LocalFields f = local_fields(at);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", f.tm.tm_year + 1900, f.tm.tm_mon + 1,
                     f.tm.tm_mday, f.tm.tm_hour, f.tm.tm_min, f.tm.tm_sec, f.millis);
}

std::string now_local_file_stamp() {
  return local_file_stamp(system_clock::now());
}

namespace {

// Reads exactly `count` decimal digits at `pos`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, std::string_view choices) {
  if (pos >= text.size() || choices.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

// The fraction after a '.', as nanoseconds; 1 to 9 digits.
std::optional<nanoseconds> fraction(std::string_view text, std::size_t& pos) {
  std::size_t start = pos;
  long long ns = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 9) {
    ns = ns * 10 + (text[pos] - '0');
    ++pos;
  }
  std::size_t count = pos - start;
  if (count == 0 || (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')) {
    return std::nullopt;
  }
  for (std::size_t i = count; i < 9; ++i)
    ns *= 10;
  return nanoseconds(ns);
}

// The offset east of UTC: "Z", "z", or a sign with HH:MM.
std::optional<minutes> utc_offset(std::string_view text, std::size_t& pos) {
  if (expect(text, pos, "Zz")) return minutes(0);
  if (pos >= text.size()) return std::nullopt;
  int sign = text[pos] == '-' ? -1 : 1;
  if (!expect(text, pos, "+-")) return std::nullopt;
  auto hh = digits(text, pos, 2);
  if (!hh || !expect(text, pos, ":")) return std::nullopt;
  auto mm = digits(text, pos, 2);
  if (!mm || *hh > 23 || *mm > 59) return std::nullopt;
  return minutes(sign * (*hh * 60 + *mm));
}

// A date-time as written: the UTC instant it names is `local - offset`.
struct Written {
  sys_seconds local;
  nanoseconds fraction;
  minutes offset;
};

std::optional<Written> read_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  auto y = digits(text, pos, 4);
  if (!y || !expect(text, pos, "-")) return std::nullopt;
  auto mo = digits(text, pos, 2);
  if (!mo || !expect(text, pos, "-")) return std::nullopt;
  auto d = digits(text, pos, 2);
  if (!d || !expect(text, pos, "Tt ")) return std::nullopt;
  auto h = digits(text, pos, 2);
  if (!h || !expect(text, pos, ":")) return std::nullopt;
  auto mi = digits(text, pos, 2);
  if (!mi || !expect(text, pos, ":")) return std::nullopt;
  auto s = digits(text, pos, 2);
  if (!s) return std::nullopt;
  nanoseconds frac{0};
  if (expect(text, pos, ".")) {
    auto f = fraction(text, pos);
    if (!f) return std::nullopt;
    frac = *f;
  }
  auto offset = utc_offset(text, pos);
  if (!offset || pos != text.size()) return std::nullopt;

  year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  // In whole seconds every four-digit year fits; in an Instant's ticks only about 1678 to 2261.
  return Written{sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s), frac, *offset};
}

// The instant `whole + fraction` (0 <= fraction < 1 s), or none when an Instant cannot hold it.
std::optional<Instant> instant_at(sys_seconds whole, nanoseconds fraction) {
  using Tick = Instant::duration;
  static_assert(Tick::period::num == 1);
  constexpr Tick::rep per_second = Tick::period::den;
  Tick::rep s = whole.time_since_epoch().count();
  Tick::rep sub = duration_cast<Tick>(fraction).count();
  // Before the epoch the fraction is taken from the next second up, so that the earliest
  // instants are reached without passing below the range on the way.
  if (s < 0 && sub > 0) {
    s += 1;
    sub -= per_second;
  }
  Tick::rep ticks = 0;
  if (__builtin_mul_overflow(s, per_second, &ticks) || __builtin_add_overflow(ticks, sub, &ticks)) {
    return std::nullopt;
  }
  return Instant(Tick(ticks));
}

}  // namespace

bool is_rfc3339(std::string_view text) {
  return read_rfc3339(text).has_value();
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  const auto written = read_rfc3339(text);
  if (!written) return std::nullopt;
  return instant_at(written->local - written->offset, written->fraction);
}

}  // namespace kestrival::time
