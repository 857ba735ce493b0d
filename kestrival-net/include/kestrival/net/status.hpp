// Standard reason phrases of HTTP status codes. Replies carry no phrase of their own that we
// trust (HTTP/2 has none), so every status text comes from this table.
#pragma once

#include <string>
#include <string_view>

namespace kestrival::net {

// The registered reason phrase ("Not Found" for 404), or empty for an unregistered code.
std::string_view canonical_reason(int status);

// The code followed by its phrase, "404 Not Found"; the bare code when it has no phrase.
std::string status_text(int status);

}  // namespace kestrival::net
