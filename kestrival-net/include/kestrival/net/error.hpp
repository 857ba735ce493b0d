// Failures of the HTTP client, with their texts in src/error.cpp. Every kind keeps the URL and,
// where libcurl reported the failure, libcurl's own reason. Texts show a URL only through
// shown_url.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrival::net {

struct Error {
  enum class Kind {
    Build,                // the client could not be set up (reason)
    InvalidRequest,       // a header name or value that cannot be sent, a form that cannot be built
    InvalidUrl,           // the URL does not parse
    UnsupportedProtocol,  // a scheme other than http or https, also as a redirect target
    Connect,              // name resolution or connection failed
    Tls,                  // TLS handshake or certificate check failed
    Timeout,              // a time-out passed before the reply's head had arrived
    Redirect,             // more redirects than the client follows
    Send,                 // any other failure before the reply's head had arrived
    Malformed,            // the reply breaks HTTP: its status line or a header line, or a header
                          // block (trailers included) beyond the client's bounds
    Status,               // a status the caller treats as failure (`status`)
    Body,                 // the body could not be read whole: cut, malformed or timed out
    TooLarge,             // the body grew beyond the request's byte limit (`limit`)
    Aborted,              // the caller's body sink asked to stop
  };

  Kind kind = Kind::Send;
  std::string url;
  std::string reason;       // libcurl's text, or what was wrong
  int status = 0;           // the reply's status once its head had arrived, else 0
  std::uint64_t limit = 0;  // TooLarge only

  friend bool operator==(const Error&, const Error&) = default;
};

// The user-facing text, for example
// "error reading the response body for url (http://h/x): transfer closed with 5 bytes remaining".
std::string display(const Error& error);

// `url` as a text shows it: without the user information of its authority ("user:password@"),
// which may hold a password; the rest as it was, also where the URL does not parse.
[[nodiscard]] std::string shown_url(std::string_view url);

}  // namespace kestrival::net
