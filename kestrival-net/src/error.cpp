/*
 * Turns errors into the texts a user reads. display() picks a sentence by the error's kind and
 * fills in the reason, status or limit which that kind uses, with the URL first passed through
 * shown_url() so that a user name or password in its authority is not printed. The functions in
 * detail build the reason texts that the client's other code stores in an Error.
 */
#include "kestrival/net/error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "kestrival/net/status.hpp"
#include "reasons.hpp"

namespace kestrival::net {

std::string display(const Error& e) {
  const std::string url = shown_url(e.url);
  switch (e.kind) {
    case Error::Kind::Build:
      return fmt::format("failed to build the HTTP client: {}", e.reason);
    case Error::Kind::InvalidRequest:
      return fmt::format("invalid request for url ({}): {}", url, e.reason);
    case Error::Kind::InvalidUrl:
      return fmt::format("invalid URL ({}): {}", url, e.reason);
    case Error::Kind::UnsupportedProtocol:
      return fmt::format("refused url ({}): only http and https are allowed ({})", url, e.reason);
    case Error::Kind::Connect:
      return fmt::format("error connecting for url ({}): {}", url, e.reason);
    case Error::Kind::Tls:
      return fmt::format("TLS error for url ({}): {}", url, e.reason);
    case Error::Kind::Timeout:
      return fmt::format("request timed out for url ({}): {}", url, e.reason);
    case Error::Kind::Redirect:
      return fmt::format("too many redirects for url ({}): {}", url, e.reason);
    case Error::Kind::Send:
      return fmt::format("error sending request for url ({}): {}", url, e.reason);
    case Error::Kind::Malformed:
      return fmt::format("malformed response for url ({}): {}", url, e.reason);
    case Error::Kind::Status:
      return fmt::format("HTTP status {} for url ({})", status_text(e.status), url);
    case Error::Kind::Body:
      return fmt::format("error reading the response body for url ({}): {}", url, e.reason);
    case Error::Kind::TooLarge:
      return fmt::format("response body larger than {} bytes for url ({})", e.limit, url);
    case Error::Kind::Aborted:
      return fmt::format("transfer stopped by the receiver for url ({})", url);
  }
  // Reached only when the kind holds a value outside the enumerators. Without a default label, a
  // compiler can warn when a new kind has no case.
  std::abort();
}

namespace {

// Tells a real scheme from a "://" further on in the text. In "u:p@h/?n=://" the part before it
// holds ":" and "@", so the authority is still searched from the start and the user information is
// still removed.
bool is_scheme(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

// Removes the user information from the URL and keeps the rest as it was: "u:p@h/x" becomes "h/x".
std::string shown_url(std::string_view url) {
  // Without a scheme (a URL that libcurl would guess one for) the authority starts the text.
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority =
      scheme_end != std::string_view::npos && is_scheme(url.substr(0, scheme_end)) ? scheme_end + 3
                                                                                   : 0;
  // The authority ends at the first "/", "?" or "#", so an "@" in the path, query or fragment is
  // left alone. When none of them occurs, find_first_of gives npos and min() turns it into the
  // text's length.
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  // The last "@" counts, because a password may hold one unescaped: "u:p@q@h" is shown as "h",
  // where the first would leave "q@h".
  const std::size_t at = url.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

namespace detail {

std::string reason_text(Reason reason) {
  switch (reason) {
    case Reason::NoTransferHandle:
      return "libcurl could not create a transfer handle";
    case Reason::NoShareHandle:
      return "libcurl could not create a share handle";
    case Reason::NoSharedCaches:
      return "libcurl could not set up its shared caches";
    case Reason::ControlCharacterInUserAgent:
      return "the user agent holds a control character";
    case Reason::OutOfMemory:
      return "out of memory";
  }
  std::abort();
}

std::string unsendable_header(std::string_view name) {
  return fmt::format("header `{}` cannot be sent", name);
}

std::string headers_too_large(std::size_t bytes, std::size_t lines) {
  return fmt::format("the reply's header lines exceed {} bytes or {} lines", bytes, lines);
}

std::string header_line_too_long(bool trailer, std::size_t bytes) {
  return fmt::format("a {} line of the reply is longer than {} bytes",
                     trailer ? "trailer" : "header", bytes);
}

std::string nothing_received(std::chrono::milliseconds limit) {
  // Whole seconds are shown as such and anything else in milliseconds, so nothing is rounded away:
  // 30000 gives "30 s", 1500 gives "1500 ms".
  if (limit.count() % 1000 == 0)
    return fmt::format("nothing received for {} s", limit.count() / 1000);
  return fmt::format("nothing received for {} ms", limit.count());
}

std::string unbuildable_form_part(std::string_view name) {
  return fmt::format("form part `{}` cannot be built", name);
}

}  // namespace detail
}  // namespace kestrival::net
