// Levelled log lines to standard error, filtered per target.
//
// A target is a `::` path ("kestrival_core::engine"). The filter is a comma-separated list of
// entries: "target=level" sets the most verbose level let through for every target that begins
// with it (so "kestrival_client" covers "kestrival_client_lib::bridge"), "level" alone sets the
// level of every target no entry names, "target" alone lets every level of it through; levels are off, error, warn, info, debug, trace (any case).
// The entry with the longest matching target decides, a later entry beating an equal earlier
// one. Targets no entry matches are off unless a bare level was given.
//
// Threads: every function may be called from any thread, also while the process exits. The
// state is created on first use and never destroyed, and each line leaves in one write(2), so
// lines of different threads never interleave.
#pragma once

#include <fmt/core.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrival::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
[[nodiscard]] std::string_view level_name(Level level);

inline constexpr std::string_view filter_env_var = "KESTRIVAL_LOG";
inline constexpr std::string_view default_filter_spec =
    "kestrival_core=info,kestrival_transport=info,kestrival_input=info,kestrival_client=info";

class Filter {
 public:
  // None when an entry names an unknown level or is otherwise malformed ("=info", "a=b=c",
  // "a b"). Empty entries (",,", a trailing comma) are skipped.
  [[nodiscard]] static std::optional<Filter> parse(std::string_view spec);
  [[nodiscard]] static Filter default_filter();

  // The most verbose level let through for `target`; none when the target is off.
  [[nodiscard]] std::optional<Level> max_level(std::string_view target) const;
  [[nodiscard]] bool enabled(Level level, std::string_view target) const;

 private:
  struct Rule {
    std::string target;
    std::optional<Level> max_level;  // none: off
  };
  std::optional<Level> fallback_;  // for targets no rule matches
  std::vector<Rule> rules_;
};

// Reads KESTRIVAL_LOG (unset or empty: the default filter). An invalid value is reported in one
// line on the output, and the default filter is used instead. Call once at start.
void init();
void set_filter(Filter filter);

// Receives each finished line, with its final newline, in place of standard error. For tests;
// an empty function restores standard error.
using Sink = std::function<void(std::string_view line)>;
void set_sink(Sink sink);

// Returns once a line being written by another thread is out. Nothing is buffered beyond that.
void flush();

[[nodiscard]] bool enabled(Level level, std::string_view target);

// "[2026-12-15T20:13:25.123Z INFO  kestrival_core::engine] message\n": UTC time with
// milliseconds, the level padded to five characters.
[[nodiscard]] std::string format_line(std::chrono::system_clock::time_point at, Level level,
                                      std::string_view target, std::string_view message);

// Formats and writes one line when the filter lets it through.
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace kestrival::log
