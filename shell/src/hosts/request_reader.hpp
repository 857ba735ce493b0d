// One request read off a loopback connection: its head (at most 16 KiB, the blank line
// included), checked before any byte of its body is waited for, then the body its head
// announces (at most 16 MiB). Each gives none when its bytes do not come whole by `until` or are
// refused; a refusal is answered on the connection.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "hosts/http_request.hpp"

namespace kestrival::shell::http {

// The head, with what came after it in `data`. `waiting`, when given, is told when a wait for
// more of it begins (true) and ends (false).
std::optional<Request> read_head(int fd, std::string& data,
                                 std::chrono::steady_clock::time_point until,
                                 const std::function<void(bool)>& waiting = {});
// The body, `data` holding what came with the head.
std::optional<std::string> read_body(int fd, const Request& request, std::string data,
                                     std::chrono::steady_clock::time_point until);

}  // namespace kestrival::shell::http
