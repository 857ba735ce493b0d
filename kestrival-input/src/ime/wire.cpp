/*
 * Builds the one-line JSON messages of a session, parses the peer's messages and cuts a received
 * byte stream into lines. Bytes enter LineFramer through feed, each call of next takes out at most
 * one line, and take_rest hands over a tail that has no line feed. The built lines carry no line
 * feed either; the sender adds it.
 */
#include "kestrival/input/ime/wire.hpp"

#include "kestrival/base/json.hpp"

namespace kestrival::input::ime {
namespace {

// A null `text` leaves the field out, while an empty one is still written as an empty string.
std::string session_line(std::uint64_t session, const std::string_view* text,
                         std::string_view type) {
  std::string out;
  json::Writer w(out);
  w.begin_object().field("session", session);
  if (text) w.field("text", *text);
  w.field("type", type).end_object();
  return out;
}

// A session that is missing or not readable as an unsigned number becomes 0; the message itself
// still parses.
std::uint64_t session_of(const json::Value& message) {
  const json::Value* session = message.find("session");
  return session ? session->get_u64().value_or(0) : 0;
}

bool flag_of(const json::Value& message, std::string_view key) {
  const json::Value* flag = message.find(key);
  return flag ? flag->get_bool().value_or(false) : false;
}

}  // namespace

std::string session_start_line(std::uint64_t session) {
  return session_line(session, nullptr, "session_start");
}

std::string partial_line(std::uint64_t session, std::string_view text) {
  return session_line(session, &text, "partial");
}

std::string commit_line(std::uint64_t session, std::string_view text) {
  return session_line(session, &text, "commit");
}

std::string cancel_line(std::uint64_t session) {
  return session_line(session, nullptr, "cancel");
}

std::optional<ImeMessage> parse_ime_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* type_value = parsed->find("type");
  const std::string* type = type_value ? type_value->get_string() : nullptr;
  if (!type) return std::nullopt;
  ImeMessage message;
  if (*type == "hello" || *type == "active") {
    message.kind = ImeMessage::Kind::Active;
    message.active = flag_of(*parsed, "active");
  } else if (*type == "committed") {
    message.kind = ImeMessage::Kind::Committed;
    message.session = session_of(*parsed);
    message.ok = flag_of(*parsed, "ok");
  } else if (*type == "cancelled") {
    message.kind = ImeMessage::Kind::Cancelled;
    message.session = session_of(*parsed);
  } else {
    return std::nullopt;
  }
  return message;
}

void LineFramer::feed(std::string_view bytes) {
  // Consumed bytes are dropped only once they fill half the buffer, so an erase never moves more
  // bytes than it removes: of 100 bytes, 50 consumed are erased, 40 stay. `scanned_` counts from
  // `start_` and remains valid.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

LineFramer::Status LineFramer::next(std::string& line) {
  const std::string_view pending = std::string_view(buffer_).substr(start_);
  const std::size_t newline = pending.find('\n', scanned_);
  if (newline == std::string_view::npos) {
    // Even a "\n" as the next byte would make the line longer than the limit.
    if (pending.size() >= limit_) return Status::TooLong;
    // The next search starts behind these bytes, so a long line arriving in pieces is not searched
    // again from its beginning.
    scanned_ = pending.size();
    return Status::NeedMore;
  }
  // The limit includes the line feed: with a limit of 10, nine bytes and their line feed still
  // pass.
  if (newline + 1 > limit_) return Status::TooLong;
  line.assign(pending.substr(0, newline));
  start_ += newline + 1;
  scanned_ = 0;
  return Status::Line;
}

std::optional<std::string> LineFramer::take_rest() {
  if (start_ >= buffer_.size()) return std::nullopt;
  std::string rest = buffer_.substr(start_);
  buffer_.clear();
  start_ = scanned_ = 0;
  return rest;
}

}  // namespace kestrival::input::ime
