// Text helpers of the update client: the firmware check's query encoding and the cut of error
// bodies quoted to the user.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrival::core::update {

// Percent-encodes the UTF-8 bytes of `text`: ASCII letters, digits and "-._~" stay, every other
// byte becomes "%XX" with upper-case hex, so a space is "%20" and "+" is "%2B".
[[nodiscard]] std::string urlencode(std::string_view text);

// At most the first `max_bytes` bytes of `text`. A cut that would fall inside a UTF-8 character
// moves back to that character's start, so valid text stays valid.
[[nodiscard]] std::string_view truncate(std::string_view text, std::size_t max_bytes);

}  // namespace kestrival::core::update
