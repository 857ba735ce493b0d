#include "kestrival/base/accept_backoff.hpp"

#include <algorithm>
#include <cerrno>

namespace kestrival {

namespace {

// What accept(2) reports about the one connection it was taking, or an interrupted wait: the
// next connection may be taken at once.
bool of_this_connection(int error_number) {
  switch (error_number) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::chrono::milliseconds AcceptBackoff::failed(int error_number) {
  if (of_this_connection(error_number)) return std::chrono::milliseconds(0);
  const auto pause = next_;
  next_ = std::min(next_ * 2, longest_pause);
  return pause;
}

}  // namespace kestrival
