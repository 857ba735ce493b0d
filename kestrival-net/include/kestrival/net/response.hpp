// What came back: the head of the final reply (after redirects) and, for HttpClient::send, the
// whole body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"
#include "kestrival/net/error.hpp"
#include "kestrival/net/request.hpp"

namespace kestrival::net {

struct ResponseHead {
  int status = 0;
  HeaderList headers;  // of the final reply, in arrival order
  std::string url;     // the URL that gave the final reply

  // The standard phrase of `status` (HTTP/2 replies have none of their own).
  std::string_view reason() const;
  bool is_success() const { return status >= 200 && status <= 299; }
  // The first value of a header, by name without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // Content-Length when the reply states a valid one and is not chunked.
  std::optional<std::uint64_t> content_length() const;
};

struct Response {
  ResponseHead head;
  std::string body;  // raw bytes

  int status() const { return head.status; }
};

// An Error::Kind::Status error naming the head's status and URL.
Error status_error(const ResponseHead& head);

// Fails with status_error() for a client or server error status (400 to 599).
Result<void, Error> error_for_status(const ResponseHead& head);

}  // namespace kestrival::net
