// The client's own texts for Error::reason (libcurl gives the others), kept in error.cpp with
// the rest of the client's texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrival::net::detail {

enum class Reason {
  NoTransferHandle,
  NoShareHandle,
  NoSharedCaches,
  ControlCharacterInUserAgent,
  OutOfMemory,
};

std::string reason_text(Reason reason);
std::string unsendable_header(std::string_view name);
std::string unbuildable_form_part(std::string_view name);
// The header lines of one transfer (every reply's head and the trailers) passed a bound.
std::string headers_too_large(std::size_t bytes, std::size_t lines);
// One header line (or trailer line) of the reply is longer than libcurl reads.
std::string header_line_too_long(bool trailer, std::size_t bytes);
// Nothing of the reply arrived for the client's stall limit.
std::string nothing_received(std::chrono::milliseconds limit);

}  // namespace kestrival::net::detail
