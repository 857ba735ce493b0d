/*
 * Collects log lines in memory while the object lives, by replacing the log's filter and sink. The
 * destructor sets the default filter and an empty sink, not whatever was there before.
 */
#include "kestrival/testkit/log_capture.hpp"

#include <stdexcept>

#include "kestrival/base/log.hpp"

namespace kestrival::testkit {

LogCapture::LogCapture(std::string_view filter_spec) {
  auto filter = log::Filter::parse(filter_spec);
  if (!filter) throw std::invalid_argument("bad log filter: " + std::string(filter_spec));
  log::set_filter(std::move(*filter));
  log::set_sink([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() {
  log::set_sink({});
  log::set_filter(log::Filter::default_filter());
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::lines_with(std::string_view part) const {
  std::vector<std::string> out;
  // Works on the copy that lines() returns, so matches can be moved out while lines_ stays intact.
  for (auto& line : lines()) {
    if (line.find(part) != std::string::npos) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace kestrival::testkit
