// AcceptBackoff: the pause of a server's accept loop after a failed accept. A failure of the one
// connection being taken (it went before it was taken, a signal, the errors accept(2) passes on
// from the network) is retried at once; any other failure, above all a process or system out of
// descriptors (EMFILE, ENFILE) or of buffers, lasts until something else changes, and is retried
// after a pause that starts short and doubles up to a second, so a starved server costs no core.
// An accepted connection makes the next failure's pause short again.
//
//   AcceptBackoff backoff;
//   const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
//   if (fd < 0) { wait(backoff.failed(errno)); continue; }
//   backoff.succeeded();
//
// A value per accept loop; not shared between threads.
#pragma once

#include <chrono>

namespace kestrival {

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds first_pause{5};
  static constexpr std::chrono::milliseconds longest_pause{1000};

  // The pause before the next accept: zero for a failure of that connection alone, otherwise
  // first_pause, twice the last pause after each further such failure, at most longest_pause.
  [[nodiscard]] std::chrono::milliseconds failed(int error_number);
  void succeeded() { next_ = first_pause; }

 private:
  std::chrono::milliseconds next_ = first_pause;
};

}  // namespace kestrival
