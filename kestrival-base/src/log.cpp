/*
 * A logger for the whole process: one State holds the filter and the sink, and one mutex guards
 * both. write() formats a line, then under the mutex checks the filter and hands the line to the
 * sink, or to standard error when none is set. A Filter is parsed from a comma-separated spec into
 * rules by target prefix and a fallback level; init() takes that spec from the environment. The
 * sink runs with the mutex held, so it must not call back into the functions here that lock it.
 */
#include "kestrival/base/log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace kestrival::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "";
}

namespace {

// A parsed level word: none for "off"; an empty outer optional for an unknown word.
std::optional<std::optional<Level>> parse_level(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::optional<Level>>, 6> words = {{
      {"off", std::nullopt},
      {"error", Level::Error},
      {"warn", Level::Warn},
      {"info", Level::Info},
      {"debug", Level::Debug},
      {"trace", Level::Trace},
  }};
  std::string lower(word);
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [name, level] : words) {
    // The entry is wrapped as a whole: "off" gives a filled outer optional around an empty one,
    // which Filter::parse can tell from an unknown word.
    if (lower == name) return level;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n";
  std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // For " warn " the first kept index is 1 and the last is 4, so the length is 4 - 1 + 1 = 4.
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool valid_target(std::string_view target) {
  return !target.empty() && target.find_first_of(" \t\r\n=/") == std::string_view::npos;
}

// `rule` covers every target that begins with it, whether or not a `::` follows: the shell's
// "kestrival_client_lib" is let through by the default "kestrival_client" entry.
bool covers(std::string_view rule, std::string_view target) {
  return target.starts_with(rule);
}

}  // namespace

// One bad entry rejects the whole spec, while empty entries are skipped. "warn,net=debug,db" gives
// the fallback Warn and the rules net up to Debug and db up to Trace.
std::optional<Filter> Filter::parse(std::string_view spec) {
  Filter filter;
  while (!spec.empty()) {
    std::size_t comma = spec.find(',');
    std::string_view entry = trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (entry.empty()) continue;

    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      // A bare word is tried as a level first, so a target called "info" has to be written
      // "info=". When several bare levels are given, the last one stands.
      if (auto level = parse_level(entry)) {
        filter.fallback_ = *level;
        continue;
      }
      if (!valid_target(entry)) return std::nullopt;
      filter.rules_.push_back({std::string(entry), Level::Trace});
      continue;
    }
    // The parts around "=" are not trimmed on their own, so "net = debug" is rejected for the
    // blank in its target.
    std::string_view target = entry.substr(0, eq);
    std::string_view level_word = entry.substr(eq + 1);
    if (!valid_target(target)) return std::nullopt;
    // "net=" means the same as a bare "net": all levels pass.
    if (level_word.empty()) {
      filter.rules_.push_back({std::string(target), Level::Trace});
      continue;
    }
    auto level = parse_level(level_word);
    if (!level) return std::nullopt;
    filter.rules_.push_back({std::string(target), *level});
  }
  return filter;
}

Filter Filter::default_filter() {
  // Dereferenced unchecked, so the default spec must stay one that parse() accepts.
  return *parse(default_filter_spec);
}

std::optional<Level> Filter::max_level(std::string_view target) const {
  const Rule* best = nullptr;
  for (const Rule& rule : rules_) {
    if (!covers(rule.target, target)) continue;
    // The longest matching rule wins, and >= lets the later of two equally long ones win. With
    // "net=warn,net::http=trace" the target "net::http::h1" gets Trace and "network" gets Warn.
    if (best == nullptr || rule.target.size() >= best->target.size()) best = &rule;
  }
  // A matching rule set to off gives none here and does not fall through to the fallback.
  return best != nullptr ? best->max_level : fallback_;
}

bool Filter::enabled(Level level, std::string_view target) const {
  std::optional<Level> max = max_level(target);
  // Relies on the order of the Level enumerators, with the more severe ones comparing lower.
  return max.has_value() && level <= *max;
}

namespace {

struct State {
  std::mutex mutex;
  Filter filter = Filter::default_filter();
  Sink sink;
};

// Never destroyed: threads still logging while static destructors run find it intact.
State& state() {
  static State* const instance = new State();
  return *instance;
}

void write_all_stderr(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    // Interrupted before anything was written: try the same bytes again. A partial write instead
    // moves on by the count written.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a failing standard error
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Caller holds the state's mutex.
void emit_locked(State& s, std::string_view line) {
  if (s.sink) {
    s.sink(line);
  } else {
    write_all_stderr(line);
  }
}

}  // namespace

void init() {
  const char* value = std::getenv(std::string(filter_env_var).c_str());
  std::string_view spec = value != nullptr ? value : "";
  // An unset, empty or blank variable selects the default without a message.
  if (trim(spec).empty()) {
    set_filter(Filter::default_filter());
    return;
  }
  std::optional<Filter> filter = Filter::parse(spec);
  if (filter) {
    set_filter(std::move(*filter));
    return;
  }
  State& s = state();
  // Filter and message are handled under one lock. The message goes through emit_locked() because
  // write() would lock the mutex again and could filter the message out.
  std::lock_guard lock(s.mutex);
  s.filter = Filter::default_filter();
  emit_locked(s, fmt::format("invalid {} filter \"{}\"; using \"{}\"\n", filter_env_var, spec,
                             default_filter_spec));
}

void set_filter(Filter filter) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.filter = std::move(filter);
}

void set_sink(Sink sink) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

void flush() {
  State& s = state();
  // Nothing is buffered here; taking the lock waits until a line being emitted by another thread
  // is done.
  std::lock_guard lock(s.mutex);
}

bool enabled(Level level, std::string_view target) {
  State& s = state();
  // The answer can be outdated once the lock is released, so write() checks the filter again.
  std::lock_guard lock(s.mutex);
  return s.filter.enabled(level, target);
}

std::string format_line(std::chrono::system_clock::time_point at, Level level,
                        std::string_view target, std::string_view message) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day stays non-negative even before 1970.
  // Milliseconds are cut, not rounded: 1.2349 s prints as 01.234.
  auto day = floor<days>(at);
  year_month_day date{day};
  hh_mm_ss clock{floor<milliseconds>(at - day)};
  return fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {:<5} {}] {}\n",
                     static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count(),
                     level_name(level), target, message);
}

void write(Level level, std::string_view target, std::string_view message) {
  // Formatting happens outside the lock to keep it short, so lines from different threads can come
  // out slightly out of time order.
  std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.filter.enabled(level, target)) emit_locked(s, line);
}

}  // namespace kestrival::log
