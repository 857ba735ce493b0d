// Collects the logger's lines for the scope of a test, in place of standard error.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrival::testkit {

// Sets the filter `filter_spec` (which must parse) and takes every line written from any thread
// while it lives; on destruction the default filter and standard error come back. One at a time.
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter_spec);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines so far, each with its final newline.
  std::vector<std::string> lines() const;
  // The lines so far that contain `part`.
  std::vector<std::string> lines_with(std::string_view part) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kestrival::testkit
