/*
 * Builds a request step by step: each setter changes the object and returns it for chaining, and
 * sending is left to the client. Query names and values are encoded as they are added, while
 * headers are stored as given and checked only when sent.
 */
#include "kestrival/net/request.hpp"

namespace kestrival::net {
namespace {

bool kept_in_form(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because a negative char shifted right would index before the start of kHex. "a
    // b/c" becomes "a+b%2Fc".
    const auto byte = static_cast<unsigned char>(c);
    if (kept_in_form(byte)) {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

Form& Form::text(std::string name, std::string value) {
  parts_.push_back({std::move(name), std::move(value), std::nullopt, std::nullopt});
  return *this;
}

Form& Form::file(std::string name, std::string data, std::string file_name,
                 std::string content_type) {
  parts_.push_back(
      {std::move(name), std::move(data), std::move(file_name), std::move(content_type)});
  return *this;
}

Request& Request::query(std::string_view name, std::string_view value) {
  const auto fragment = url_.find('#');
  const auto end = fragment == std::string::npos ? url_.size() : fragment;
  const auto mark = url_.find('?');
  std::string pair = form_urlencode(name) + "=" + form_urlencode(value);
  // A "?" behind the "#" belongs to the fragment and does not start a query. Adding b=2 turns
  // "p?a=1#f" into "p?a=1&b=2#f" and "p#f" into "p?b=2#f"; after a bare "p?" no separator is
  // needed.
  if (mark == std::string::npos || mark > end) {
    pair.insert(0, "?");
  } else if (end > mark + 1) {
    pair.insert(0, "&");
  }
  url_.insert(end, pair);
  return *this;
}

Request& Request::header(std::string name, std::string value) {
  // Appends without replacing, so a name given twice stays in the list twice.
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Request& Request::bearer_auth(std::string_view token) {
  return header("Authorization", "Bearer " + std::string(token));
}

Request& Request::json(std::string body) {
  body_ = std::move(body);
  return header("Content-Type", "application/json");
}

Request& Request::multipart(Form form) {
  form_ = std::move(form);
  return *this;
}

Request& Request::max_body_bytes(std::uint64_t bytes) {
  body_limit_ = bytes;
  return *this;
}

}  // namespace kestrival::net
