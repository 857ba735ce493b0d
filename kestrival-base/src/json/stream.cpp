#include "json/stream.hpp"

#include "json/read_detail.hpp"

namespace kestrival::json::detail {

// A value whose text is not at the cursor (looked at again, or begun before where the text
// fails) is looked at by a scanner of its own, leaving the stream as it is.
const Value& TextStream::look(std::size_t offset, int depth) {
  if (head_offset_ == offset) return head_;
  head_offset_ = offset;
  if (!failed() && scanner_.offset() == offset) return classify(scanner_, true);
  if (failed() && scanner_.offset() == offset) {
    pending_string_ = false;
    head_ = Value();
    head_.set_span(Span{offset, no_offset});
    return head_;
  }
  Scanner apart(text_, offset, depth);
  return classify(apart, false);
}

const Value& TextStream::classify(Scanner& scanner, bool enter) {
  pending_string_ = false;
  head_ = Value();
  scanner.skip_whitespace();
  const std::size_t begin = scanner.offset();
  const char c = scanner.peek();
  if (!scanner.at_end() && (c == '[' || c == '{')) {
    // The limit is checked as if entering; a container refused by it reads as null.
    Scanner probe = scanner;
    if (!probe.enter()) {
      if (enter) scanner = probe;
      head_.set_span(Span{begin, no_offset});
      return head_;
    }
    if (enter) {
      scanner = probe;
      open_.push_back(Open{head_offset_, c == '{'});
    }
    head_ = c == '[' ? Value::array() : Value::object();
    head_.set_span(Span{begin, no_offset});
    return head_;
  }
  if (!scanner.at_end() && c == '"') {
    const bool ok = scanner.string(nullptr);
    if (ok) head_ = Value(std::string());
    pending_string_ = ok;
    head_.set_span(Span{begin, ok ? scanner.offset() : no_offset});
    return head_;
  }
  scanner.value(&head_);
  return head_;
}

const Value& TextStream::head(std::size_t offset, int depth) {
  look(offset, depth);
  if (pending_string_) {
    const Span span = head_.span();
    std::string decoded;
    Scanner(text_, span.begin).string(&decoded);
    head_ = Value(std::move(decoded));
    head_.set_span(span);
    pending_string_ = false;
  }
  return head_;
}

// A string not yet looked at is decoded as it is checked, in one pass.
bool TextStream::take_string(std::size_t offset, int depth, std::string& out) {
  if (head_offset_ != offset && !failed() && scanner_.offset() == offset) {
    Scanner ahead = scanner_;
    ahead.skip_whitespace();
    if (!ahead.at_end() && ahead.peek() == '"') {
      const std::size_t begin = ahead.offset();
      out.clear();
      const bool ok = ahead.string(&out);
      scanner_ = ahead;
      head_offset_ = offset;
      pending_string_ = ok;
      head_ = ok ? Value(std::string()) : Value();
      head_.set_span(Span{begin, ok ? scanner_.offset() : no_offset});
      return ok;
    }
  }
  const Value& seen = look(offset, depth);
  if (pending_string_) {
    out.clear();
    return Scanner(text_, seen.span().begin).string(&out);
  }
  if (const std::string* s = seen.get_string()) {
    out = *s;
    return true;
  }
  return false;
}

const Value& TextStream::value(std::size_t offset, int depth) {
  for (const auto& [kept_offset, kept] : kept_) {
    if (kept_offset == offset) return *kept;
  }
  kept_.emplace_back(offset, std::make_unique<Value>(build(offset, depth)));
  return *kept_.back().second;
}

// Built by a scanner of its own, which then stands for the stream when the stream was inside
// the value or before it: both scan the same text from the same state.
Value TextStream::build(std::size_t offset, int depth) {
  Scanner apart(text_, offset, depth);
  Value out;
  apart.value(&out);
  const bool inside = !open_.empty() && open_.back().begin >= offset;
  if (!failed() && (inside || scanner_.offset() == offset)) {
    while (!open_.empty() && open_.back().begin >= offset)
      open_.pop_back();
    scanner_ = apart;
  }
  return out;
}

void TextStream::release_from(std::size_t offset) {
  std::erase_if(kept_, [&](const auto& kept) { return kept.first >= offset; });
}

// A member whose colon is missing is still given: its value reads as cut short.
std::optional<std::size_t> TextStream::step_into(std::string* key, Span* key_span) {
  Open& open = open_.back();
  const bool first = std::exchange(open.first, false);
  Span ignored;
  const Scanner::Step step = open.object
                                 ? scanner_.member(first, key, key_span ? *key_span : ignored)
                                 : scanner_.element(first);
  if (step == Scanner::Step::End) open_.pop_back();
  if (step != Scanner::Step::Item) return std::nullopt;
  if (open.object) scanner_.colon();
  open.item = scanner_.offset();
  return open.item;
}

std::optional<std::size_t> TextStream::next_element(std::size_t container) {
  if (failed() || open_.empty() || open_.back().begin != container) return std::nullopt;
  if (open_.back().item != no_offset) finish(open_.back().item);
  if (failed()) return std::nullopt;
  return step_into(nullptr, nullptr);
}

std::optional<std::size_t> TextStream::next_member(std::size_t container, std::string& key,
                                                   Span& key_span) {
  if (failed() || open_.empty() || open_.back().begin != container) return std::nullopt;
  if (open_.back().item != no_offset) finish(open_.back().item);
  if (failed()) return std::nullopt;
  key.clear();
  return step_into(&key, &key_span);
}

void TextStream::close_innermost() {
  const std::size_t item = open_.back().item;
  if (item != no_offset && scanner_.offset() == item && !scanner_.value(nullptr)) return;
  const std::size_t depth = open_.size();
  while (!failed() && open_.size() == depth && step_into(nullptr, nullptr)) {
    if (!failed()) scanner_.value(nullptr);
  }
}

std::size_t TextStream::finish(std::size_t offset) {
  while (!failed() && !open_.empty() && open_.back().begin >= offset)
    close_innermost();
  if (!failed() && scanner_.offset() == offset) scanner_.value(nullptr);
  return failed() ? no_offset : scanner_.offset();
}

// A reading error leaves the rest of the text unread: a scan of the whole text, which builds
// nothing, finds its first syntax error (where the stream failed, it failed inside the value).
std::optional<Error> TextStream::first_error(Status status) {
  if (status) {
    finish(0);
    if (!failed()) scanner_.end_of_text();
    return scanner_.error();
  }
  if (failed()) return json::first_error(scanner_.error(), false, std::move(status.error()));
  Scanner whole(text_);
  const bool complete = whole.value(nullptr);
  if (complete) whole.end_of_text();
  return json::first_error(whole.error(), complete, std::move(status.error()));
}

}  // namespace kestrival::json::detail
