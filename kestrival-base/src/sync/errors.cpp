// The only place the sync module's texts exist.
#include "kestrival/base/sync/errors.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "kestrival/base/sync/blocking_pool.hpp"

namespace kestrival::sync {

namespace {
// One text per outcome: a passed deadline reads the same from a wait, a receive, a send, a select
// or a job.
constexpr const char* kElapsed = "deadline has elapsed";
constexpr const char* kClosed = "channel closed";
}  // namespace

const char* Cancelled::what() const noexcept {
  return "cancelled";
}

std::string display(WaitStatus status) {
  switch (status) {
    case WaitStatus::Ready:
      return "ready";
    case WaitStatus::TimedOut:
      return kElapsed;
  }
  // Reached only by a value that matches no enumerator. With no default label in the switch,
  // compilers that warn about unhandled enumerators can point out a new one here.
  std::abort();
}

std::string display(RecvError error) {
  switch (error) {
    case RecvError::Closed:
      return kClosed;
    case RecvError::TimedOut:
      return kElapsed;
  }
  std::abort();
}

std::string display(TryRecvError error) {
  switch (error) {
    case TryRecvError::Empty:
      return "channel empty";
    case TryRecvError::Closed:
      return kClosed;
  }
  std::abort();
}

std::string display(OneshotError error) {
  switch (error) {
    case OneshotError::Dropped:
      return "sender dropped";
    case OneshotError::TimedOut:
      return kElapsed;
  }
  std::abort();
}

std::string display(const BroadcastError& error) {
  switch (error.kind) {
    case BroadcastError::Kind::Closed:
      return kClosed;
    case BroadcastError::Kind::TimedOut:
      return kElapsed;
    case BroadcastError::Kind::Lagged:
      // The only kind that reads missed: a count of 3 gives "channel lagged by 3".
      return fmt::format("channel lagged by {}", error.missed);
    case BroadcastError::Kind::Empty:
      // Goes through the TryRecvError overload, so an empty channel has a single wording.
      return display(TryRecvError::Empty);
  }
  std::abort();
}

std::string display(SendFailure failure) {
  switch (failure) {
    case SendFailure::Full:
      return "no available capacity";
    case SendFailure::Closed:
      return kClosed;
    case SendFailure::TimedOut:
      return kElapsed;
  }
  std::abort();
}

std::string display(const SelectError& error) {
  switch (error.kind) {
    case SelectError::Kind::TimedOut:
      return kElapsed;
    case SelectError::Kind::NoWakeup:
      // cause holds the system error that kept the descriptor from being created; a timeout leaves
      // it unread.
      return "no wake-up descriptor: " + error.cause.message();
  }
  std::abort();
}

std::string display(const JobError& error) {
  switch (error.kind) {
    case JobError::Kind::Failed:
      // A failed job carries its own text, passed on unchanged.
      return error.message;
    case JobError::Kind::TimedOut:
      return kElapsed;
  }
  std::abort();
}

namespace detail {

// An exception_ptr cannot be inspected directly, so the exception is thrown again and sorted by
// the handlers. The pointer must not be null, as rethrowing a null one is undefined. Something
// thrown that does not derive from std::exception, such as an int, gives the fixed text.
std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Copied into the returned string before the handler ends, because what() may point into the
    // exception itself.
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string job_lost_text() {
  return "blocking job dropped";
}

}  // namespace detail
}  // namespace kestrival::sync
