/*
 * Answers questions about a reply's head from its status and stored header lines, and turns an
 * error status into an Error.
 */
#include "kestrival/net/response.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "kestrival/net/status.hpp"

namespace kestrival::net {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string_view ResponseHead::reason() const {
  return canonical_reason(status);
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Only a plain decimal number that fills the whole value and fits 64 bits counts: "12" gives 12,
// while "+12", "12, 12" or an overflowing number gives nothing, as does any Transfer-Encoding
// header.
std::optional<std::uint64_t> ResponseHead::content_length() const {
  if (header("Transfer-Encoding")) return std::nullopt;
  const auto text = header("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t length = 0;
  const auto* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, length);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return length;
}

Error status_error(const ResponseHead& head) {
  return Error{Error::Kind::Status, head.url, std::string(head.reason()), head.status, 0};
}

Result<void, Error> error_for_status(const ResponseHead& head) {
  if (head.status >= 400 && head.status <= 599) return fail(status_error(head));
  return {};
}

}  // namespace kestrival::net
