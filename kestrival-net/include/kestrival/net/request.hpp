// A request to send with HttpClient: method, URL with query, headers and body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrival::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded encoding of one name or value: ASCII letters, digits and
// "*-._" are kept, a space becomes "+", every other byte "%XX" (upper-case hex).
std::string form_urlencode(std::string_view text);

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;     // a file part when set
  std::optional<std::string> content_type;  // sent as the part's Content-Type when set
};

// A multipart/form-data body; parts are sent in the order they were added, with a boundary
// chosen by the client.
class Form {
 public:
  Form& text(std::string name, std::string value);
  Form& file(std::string name, std::string data, std::string file_name, std::string content_type);
  const std::vector<FormPart>& parts() const { return parts_; }

 private:
  std::vector<FormPart> parts_;
};

enum class Method { Get, Post };

class Request {
 public:
  static Request get(std::string url) { return Request(Method::Get, std::move(url)); }
  static Request post(std::string url) { return Request(Method::Post, std::move(url)); }

  // Appends `name=value`, both form-encoded, to the URL's query (before any fragment), after an
  // "&" when the query already has content.
  Request& query(std::string_view name, std::string_view value);
  // Adds a header; names and values are checked when the request is sent (no CR, LF or NUL).
  Request& header(std::string name, std::string value);
  // Authorization: Bearer <token>.
  Request& bearer_auth(std::string_view token);
  // A JSON body with Content-Type: application/json. A request has at most one body: call
  // json() or multipart(), once.
  Request& json(std::string body);
  // A multipart/form-data body (POST).
  Request& multipart(Form form);
  // Fails the transfer with Error::Kind::TooLarge as soon as the body would grow beyond `bytes`;
  // a body of exactly `bytes` passes.
  Request& max_body_bytes(std::uint64_t bytes);

  Method method() const { return method_; }
  const std::string& url() const { return url_; }
  const HeaderList& headers() const { return headers_; }
  const std::optional<std::string>& body() const { return body_; }
  const std::optional<Form>& form() const { return form_; }
  std::optional<std::uint64_t> body_limit() const { return body_limit_; }

 private:
  Request(Method method, std::string url) : method_(method), url_(std::move(url)) {}

  Method method_;
  std::string url_;
  HeaderList headers_;
  std::optional<std::string> body_;
  std::optional<Form> form_;
  std::optional<std::uint64_t> body_limit_;
};

}  // namespace kestrival::net
