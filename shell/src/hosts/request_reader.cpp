/*
 * Reads one request in two steps that hand over a byte string. The head is gathered up to its
 * blank line, parsed and cut off; what came after it stays in the string and counts towards the
 * length that the body read waits for.
 */
#include "hosts/request_reader.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "hosts/http_io.hpp"

namespace kestrival::shell::http {

namespace {

// The whole head, its closing blank line included.
constexpr std::size_t max_head_bytes = 16 * 1024;
constexpr std::string_view head_end_mark = "\r\n\r\n";
constexpr std::size_t max_body_bytes = 16 * 1024 * 1024;

}  // namespace

std::optional<Request> read_head(int fd, std::string& data,
                                 std::chrono::steady_clock::time_point until,
                                 const std::function<void(bool)>& waiting) {
  std::size_t head_end = std::string::npos;
  char buffer[8192];
  while (head_end == std::string::npos) {
    if (data.size() >= max_head_bytes) {
      respond(fd, 431, "text/plain", "request head too large");
      return std::nullopt;
    }
    // Never more than the cap: a body is not read before its head has been checked.
    const auto got =
        receive(fd, buffer, std::min(sizeof buffer, max_head_bytes - data.size()), until, waiting);
    if (got <= 0) return std::nullopt;
    // The mark can straddle two reads, so the search steps back three bytes: with 100 bytes
    // already held it starts at 97.
    const std::size_t searched_from = data.size() < 3 ? 0 : data.size() - 3;
    data.append(buffer, static_cast<std::size_t>(got));
    head_end = data.find(head_end_mark, searched_from);
  }
  auto parsed = parse_head(std::string_view(data).substr(0, head_end));
  data.erase(0, head_end + head_end_mark.size());
  // The body is measured by content-length alone, so a request with a transfer coding is refused
  // here.
  if (!parsed || parsed->header("transfer-encoding")) {
    respond(fd, 400, "text/plain", "bad request");
    return std::nullopt;
  }
  return parsed;
}

std::optional<std::string> read_body(int fd, const Request& request, std::string data,
                                     std::chrono::steady_clock::time_point until) {
  std::size_t length = 0;
  if (const auto* text = request.header("content-length")) {
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
    // The number must fill the whole header value: "12x" stops at the x and "-1" does not parse,
    // so both get a 400.
    if (ec != std::errc() || end != text->data() + text->size()) {
      respond(fd, 400, "text/plain", "bad request");
      return std::nullopt;
    }
  }
  if (length > max_body_bytes) {
    respond(fd, 413, "text/plain", "too large");
    return std::nullopt;
  }
  char buffer[8192];
  while (data.size() < length) {
    const auto got = receive(fd, buffer, std::min(sizeof buffer, length - data.size()), until);
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  // Bytes past the announced length are dropped; without a content-length the body is empty.
  data.resize(length);
  return data;
}

}  // namespace kestrival::shell::http
