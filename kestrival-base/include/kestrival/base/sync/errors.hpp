// The outcomes of sync waits and channel operations, with their fixed texts (src/sync/errors.cpp).
//
// Stopping is the only exceptional outcome: a wait whose Context is stopped throws Cancelled, which
// only the root of a task catches, so destructors run on the way out. Everything else (a passed
// deadline, a closed channel, a full queue) is an ordinary returned value. Only a construction
// argument that can never work (a capacity, pool size or period of 0) throws
// std::invalid_argument, at construction.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <system_error>

namespace kestrival::sync {

// Thrown by every blocking wait whose Context (or an ancestor) has been stopped.
class Cancelled final : public std::exception {
 public:
  const char* what() const noexcept override;
};

// The result of a wait that has no value of its own.
enum class WaitStatus {
  Ready,     // the awaited thing happened
  TimedOut,  // the deadline passed first
};

// Receiving from mpsc, bounded and watch channels.
enum class RecvError {
  Closed,    // every sender is gone and nothing is left to receive
  TimedOut,  // the deadline passed first
};

// Non-blocking receive from mpsc, bounded, oneshot and watch channels.
enum class TryRecvError {
  Empty,   // nothing queued, senders still alive
  Closed,  // every sender is gone and nothing is left to receive
};

// Receiving from a oneshot channel.
enum class OneshotError {
  Dropped,   // the sender was destroyed without sending
  TimedOut,  // the deadline passed first
};

// Receiving from a broadcast channel.
struct BroadcastError {
  enum class Kind {
    Closed,    // every sender is gone and this receiver has seen everything
    TimedOut,  // the deadline passed first
    Lagged,    // this receiver fell behind: `missed` values were overwritten and skipped
    Empty,     // nothing new yet, senders still alive (try_recv only)
  };
  Kind kind;
  std::uint64_t missed = 0;  // only for Lagged

  friend bool operator==(const BroadcastError&, const BroadcastError&) = default;
};

// Why a send did not happen.
enum class SendFailure {
  Full,      // a bounded channel has no room (try_send only)
  Closed,    // the receiving side is gone
  TimedOut,  // the deadline passed before there was room (bounded send only)
};

// Why a select with descriptors among its sources picked none.
struct SelectError {
  enum class Kind {
    TimedOut,  // the deadline passed first
    NoWakeup,  // the thread has no wake-up descriptor and none could be made: `cause` says why
  };
  Kind kind;
  std::error_code cause{};

  friend bool operator==(const SelectError&, const SelectError&) = default;
};

// A failed send hands the value back.
template <class T>
struct SendError {
  SendFailure kind;
  T value;
};

// Fixed texts: "cancelled", "deadline has elapsed", "channel closed", "channel empty",
// "sender dropped", "channel lagged by N", "no available capacity" (broadcast's Empty is
// "channel empty").
std::string display(WaitStatus status);
std::string display(RecvError error);
std::string display(TryRecvError error);
std::string display(OneshotError error);
std::string display(const BroadcastError& error);
std::string display(SendFailure failure);
// "deadline has elapsed", or "no wake-up descriptor: " and the system's text.
std::string display(const SelectError& error);

template <class T>
std::string display(const SendError<T>& error) {
  return display(error.kind);
}

}  // namespace kestrival::sync
