// Time stamps as text: RFC 3339 in UTC for records, local wall-clock forms for logs and file names.
//
// The formatting functions are pure apart from the local ones reading the process's time zone
// (TZ, as localtime_r sees it; after changing TZ call tzset()). Safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrival::time {

using Instant = std::chrono::system_clock::time_point;

// "2026-12-15T20:13:25.123456789+00:00": date and time joined by "T", the fraction of the second
// only when it is not zero, with 3, 6 or 9 digits (the fewest that hold it exactly), and the
// offset always "+00:00".
[[nodiscard]] std::string rfc3339_utc(Instant at);
[[nodiscard]] std::string now_rfc3339_utc();

// Local "%H:%M:%S.%3f", e.g. "20:13:25.123" (milliseconds truncated).
[[nodiscard]] std::string local_clock_millis(Instant at);
[[nodiscard]] std::string now_local_clock_millis();

// Local "%Y%m%d-%H%M%S-%3f", e.g. "20261215-201325-123" (milliseconds truncated).
[[nodiscard]] std::string local_file_stamp(Instant at);
[[nodiscard]] std::string now_local_file_stamp();

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t" or a space may stand for "T"
// and "z" for "Z". A fraction of 1 to 9 digits. None for anything else, including dates that do
// not exist, a second of 60, and instants an Instant cannot hold (it counts nanoseconds in 64
// bits: from 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z).
[[nodiscard]] std::optional<Instant> parse_rfc3339(std::string_view text);

// Whether parse_rfc3339's layout and calendar take the text, whatever its year: for texts shown
// as written, where a date outside an Instant's range is still a valid date.
[[nodiscard]] bool is_rfc3339(std::string_view text);

}  // namespace kestrival::time
