/*
 * Parses a request head into method, path, query and headers, and decides whether the request may
 * go on. parse_head gives no request at all when a line is malformed, so refusal works only on
 * heads that parsed whole. Header names are lower-cased while parsing, and lookups rely on that.
 * The query stays encoded until query_value decodes the pairs it looks at.
 */
#include "hosts/http_request.hpp"

#include <algorithm>

namespace kestrival::shell::http {

namespace {

// ASCII only, whatever the locale: header names are ASCII tokens.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2F" gives 2 * 16 + 15 = 47, a slash. A percent sign without two hex digits after it is kept as
// it stands, and "+" becomes a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
               hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Compares without an early exit, so the time taken tells nothing about the token.
bool same_secret(std::string_view a, std::string_view b) {
  // Unequal lengths count as a difference from the start, so a token cut short or with zero bytes
  // appended does not match.
  unsigned diff = a.size() == b.size() ? 0U : 1U;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(i < b.size() ? b[i] : 0);
  return diff == 0;
}

// Written in lower case, since parse_head compares them with names already lowered.
constexpr std::string_view single_headers[] = {"host", "origin", token_header, "content-length"};

}  // namespace

// `name` must be given in lower case: the lookup is exact.
const std::string* Request::header(std::string_view name) const {
  auto found = headers.find(name);
  return found == headers.end() ? nullptr : &found->second;
}

std::optional<std::string> Request::query_value(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    // The name is decoded before comparing, and the first match wins. A name without "=" yields an
    // empty string, unlike an absent one.
    if (percent_decode(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<Request> parse_head(std::string_view head) {
  Request request;
  auto line_end = head.find("\r\n");
  const auto request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  // Searched from the end, so the version is what follows the last space. In "GET /a HTTP/1.1" the
  // spaces are at 3 and 6, and the target is the 2 characters between. A single space makes both
  // positions equal and is refused.
  const auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  if (!request_line.substr(sp2 + 1).starts_with("HTTP/1.")) return std::nullopt;
  request.method = std::string(request_line.substr(0, sp1));
  const auto target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (!target.starts_with("/")) return std::nullopt;
  const auto q = target.find('?');
  request.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    const auto line = head.substr(0, line_end);
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto name = lower(line.substr(0, colon));
    // Refuses "Host : x" as well as a line that continues the previous header by starting with a
    // blank.
    if (name.find_first_of(" \t") != std::string::npos) return std::nullopt;
    const bool single = std::find(std::begin(single_headers), std::end(single_headers), name) !=
                        std::end(single_headers);
    const auto [at, added] = request.headers.try_emplace(std::move(name));
    // Repeats of other headers are joined with ", " below; for these, two values would leave it
    // open which one is checked.
    if (single && !added) return std::nullopt;
    auto& value = at->second;
    if (!value.empty()) value += ", ";
    value += trim(line.substr(colon + 1));
  }
  return request;
}

std::optional<std::string> refusal(const Request& request, Access access, std::string_view host,
                                   std::string_view token) {
  const auto* host_header = request.header("host");
  // Compared whole, port included, so a page that reaches this port under another host name is
  // refused.
  if (!host_header || *host_header != host) return "wrong host";
  const auto* origin = request.header("origin");
  constexpr std::string_view scheme = "http://";
  if (origin &&
      !(origin->starts_with(scheme) && std::string_view(*origin).substr(scheme.size()) == host))
    return "wrong origin";
  // Pages pass without the token; Host, and Origin when sent, have been checked by now.
  if (access == Access::Page) return std::nullopt;
  if (access == Access::Invoke && !origin) return "no origin";
  const auto* sent = request.header(token_header);
  if (!sent || !same_secret(*sent, token)) return "wrong token";
  return std::nullopt;
}

}  // namespace kestrival::shell::http
