// The bytes of one loopback connection: sent whole, received against a deadline, and the
// host's short answers with their fixed headers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace kestrival::shell::http {

// False once the peer is gone.
bool send_all(int fd, std::string_view data);
// Head and body in one call: a body sent after its head would wait for the head's
// acknowledgement (Nagle), and the two need no joining copy.
bool send_all(int fd, std::string_view head, std::string_view body);

// Whether bytes (or the peer's close) have come by `until`; none are read.
bool readable_by(int fd, std::chrono::steady_clock::time_point until);

// Reads what has come, waiting until `until` only when nothing has: a request's bytes are
// mostly there by the time its connection is taken, and then cost no poll. 0 when the peer
// closed; -1 on an error or when the wait ran out. `waiting`, when given, is told when a wait
// begins (true) and ends (false).
ssize_t receive(int fd, char* buffer, std::size_t size, std::chrono::steady_clock::time_point until,
                const std::function<void(bool)>& waiting = {});

// A whole answer that closes the connection; `page` adds the pages' content security policy.
void respond(int fd, int status, std::string_view mime, std::string_view body, bool page = false);

}  // namespace kestrival::shell::http
