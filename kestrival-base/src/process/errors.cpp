/*
 * Turns process errors and exit statuses into short texts, worded by the error's kind or by which
 * optional field of the status is set.
 */
#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "kestrival/base/process.hpp"

namespace kestrival::process {

std::string display(const ProcessError& error) {
  switch (error.kind) {
    case ProcessError::Kind::Os:
      // On Linux, os_code 2 gives "No such file or directory (os error 2)".
      return fmt::format("{} (os error {})", std::generic_category().message(error.os_code),
                         error.os_code);
    case ProcessError::Kind::TimedOut:
      return "deadline has elapsed";
    case ProcessError::Kind::LineTooLong:
      return fmt::format("line longer than {} bytes", error.limit);
  }
  std::abort();
}

std::string display(const ExitStatus& status) {
  if (status.code) return fmt::format("exit status: {}", *status.code);
  if (status.signal) return fmt::format("signal: {}", *status.signal);
  return "unknown exit status";
}

}  // namespace kestrival::process
