// The loopback host's reading and checking of one HTTP/1.1 request head.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrival::shell::http {

struct Request {
  std::string method;
  std::string path;                                         // the target up to "?"
  std::string query;                                        // after "?", without it
  std::map<std::string, std::string, std::less<>> headers;  // names lower-cased

  [[nodiscard]] const std::string* header(std::string_view name) const;
  // The value of `name` in the query, percent-decoded; none when absent.
  [[nodiscard]] std::optional<std::string> query_value(std::string_view name) const;
};

// The head up to (not including) the blank line. None when it is not a request line and
// header lines, or a header repeats that must not (Host, Origin, the token, Content-Length).
[[nodiscard]] std::optional<Request> parse_head(std::string_view head);

enum class Access {
  Page,    // files and the bridge script: Host only
  Events,  // Host, the token, and Origin when one is sent
  Invoke,  // Host, the token and Origin, which must be sent
};

inline constexpr std::string_view token_header = "x-kestrival-token";

// Why the request is refused; none when it may go on. `host` is "127.0.0.1:<port>".
[[nodiscard]] std::optional<std::string> refusal(const Request& request, Access access,
                                                 std::string_view host, std::string_view token);

}  // namespace kestrival::shell::http
