// Inputs over a tree or over a text, the cursors over their arrays and objects, and where
// their errors are located: a reader going through the text once stands after a scalar it has
// read, but before an array or object it refused.
#include "json/read_detail.hpp"
#include "json/stream.hpp"
#include "json/syntax.hpp"
#include "kestrival/base/json/read.hpp"

namespace kestrival::json {

Error InputAccess::located(const Input& in, std::string message, std::size_t consumed) {
  Error error{std::move(message), std::nullopt};
  if (in.origin_ == Origin::Text && consumed != no_offset) {
    error.location = detail::location_after(in.source_, consumed);
  }
  return error;
}

std::size_t InputAccess::skip_whitespace(const Input& in, std::size_t offset) {
  const std::string_view source = in.source_;
  while (offset < source.size() && (source[offset] == ' ' || source[offset] == '\n' ||
                                    source[offset] == '\t' || source[offset] == '\r')) {
    ++offset;
  }
  return offset;
}

char InputAccess::byte_at(const Input& in, std::size_t offset) {
  return offset < in.source_.size() ? in.source_[offset] : '\0';
}

bool InputAccess::at_end(const Input& in, std::size_t offset) {
  return offset >= in.source_.size();
}

std::string_view InputAccess::shown(const Input& in, std::string_view text) {
  return in.values_ == Values::Masked ? message::kMasked : text;
}

const Value& InputAccess::look(const Input& in) {
  return in.stream_ != nullptr ? in.stream_->look(in.offset_, in.depth_) : *in.value_;
}

const Value& InputAccess::head(const Input& in) {
  return in.stream_ != nullptr ? in.stream_->head(in.offset_, in.depth_) : *in.value_;
}

bool InputAccess::take_string(const Input& in, std::string& out) {
  return in.stream_ != nullptr && in.stream_->take_string(in.offset_, in.depth_, out);
}

std::size_t InputAccess::begin(const Input& in) {
  return in.stream_ != nullptr ? skip_whitespace(in, in.offset_) : in.value_->span().begin;
}

std::size_t InputAccess::end(const Input& in) {
  return in.stream_ != nullptr ? in.stream_->finish(in.offset_) : in.value_->span().end;
}

Input InputAccess::as_tree(const Input& in) {
  if (in.stream_ == nullptr) return in;
  return Input(in.value(), in.source_, in.origin_, in.values_);
}

Input InputAccess::inside(const Input& parent, std::size_t offset) {
  return Input(*parent.stream_, parent.source_, offset, parent.stream_->depth(), parent.values_);
}

Input Input::from_text(const Value& value, std::string_view source, Values values) {
  return Input(value, source, Origin::Text, values);
}

Input Input::from_value(const Value& value) {
  return Input(value, {}, Origin::Value, Values::Shown);
}

const Value& Input::value() const {
  return stream_ != nullptr ? stream_->value(offset_, depth_) : *value_;
}

bool Input::is_null() const {
  return InputAccess::look(*this).is_null();
}

Input Input::child(const Value& inner) const {
  Input out = *this;
  out.value_ = &inner;
  out.stream_ = nullptr;
  out.skipped_key_ = {};
  out.first_element_ = 0;
  return out;
}

Error Input::invalid_type(std::string_view expected) const {
  const Value& found = InputAccess::head(*this);
  const bool container = found.is_array() || found.is_object();
  return InputAccess::located(*this, message::invalid_type(found, expected, values_),
                              container ? found.span().begin : found.span().end);
}

Error Input::invalid_value(std::string_view expected) const {
  const Value& found = InputAccess::head(*this);
  const bool container = found.is_array() || found.is_object();
  return InputAccess::located(*this, message::invalid_value(found, expected, values_),
                              container ? found.span().begin : found.span().end);
}

Error Input::error_after(std::string message) const {
  return InputAccess::located(*this, std::move(message), InputAccess::end(*this));
}

Error locate_after(Input in, std::size_t end, char closing, bool past_comma, Error error) {
  if (error.location || in.origin() != Origin::Text) return error;
  std::size_t consumed = InputAccess::skip_whitespace(in, end);
  if (InputAccess::byte_at(in, consumed) == closing) {
    ++consumed;
  } else if (past_comma && InputAccess::byte_at(in, consumed) == ',') {
    consumed = InputAccess::skip_whitespace(in, consumed + 1);
  }
  return InputAccess::located(in, std::move(error.message), consumed);
}

std::optional<Elements> Elements::of(Input in) {
  if (!InputAccess::look(in).is_array()) return std::nullopt;
  return Elements(in);
}

std::optional<Input> Elements::next() {
  if (done_) return std::nullopt;
  if (detail::TextStream* stream = InputAccess::stream(array_)) {
    if (current_ != no_offset) stream->release_from(current_);
    if (const auto item = stream->next_element(InputAccess::offset(array_))) {
      ++given_;
      current_ = *item;
      return InputAccess::inside(array_, *item);
    }
    done_ = true;
    end_ = stream->failed() ? no_offset : stream->offset();
    return std::nullopt;
  }
  const Value::Array& elements = *array_.value().get_array();
  if (given_ < elements.size()) return array_.child(elements[given_++]);
  done_ = true;
  end_ = array_.value().span().end;
  return std::nullopt;
}

// An unlocated element error is located where the list's reader stands once it moved on: past
// the `]`, or past a comma and the space after it.
Error Elements::locate(Error error) {
  if (error.location || array_.origin() != Origin::Text) return error;
  const std::size_t end = InputAccess::stream(array_) != nullptr
                              ? InputAccess::stream(array_)->finish(current_)
                              : (*array_.value().get_array())[given_ - 1].span().end;
  return locate_after(array_, end, ']', true, std::move(error));
}

std::optional<Members> Members::of(Input in) {
  if (!InputAccess::look(in).is_object()) return std::nullopt;
  return Members(in);
}

std::optional<Members::Item> Members::next() {
  if (done_) return std::nullopt;
  if (detail::TextStream* stream = InputAccess::stream(object_)) {
    if (current_ != no_offset) stream->release_from(current_);
    Span key_span;
    if (const auto item = stream->next_member(InputAccess::offset(object_), key_, key_span)) {
      ++given_;
      current_ = *item;
      return Item{key_, key_span.end, InputAccess::inside(object_, *item)};
    }
    done_ = true;
    end_ = stream->failed() ? no_offset : stream->offset();
    return std::nullopt;
  }
  const Value::Object& members = *object_.value().get_object();
  if (given_ < members.size()) {
    const Member& m = members[given_++];
    return Item{m.key, m.key_span.end, object_.child(m.value)};
  }
  done_ = true;
  end_ = object_.value().span().end;
  return std::nullopt;
}

// An unlocated member error is located where the object's reader stands once it moved on: past
// the `}`, but not past a comma.
Error Members::locate(Error error) {
  if (error.location || object_.origin() != Origin::Text) return error;
  const std::size_t end = InputAccess::stream(object_) != nullptr
                              ? InputAccess::stream(object_)->finish(current_)
                              : (*object_.value().get_object())[given_ - 1].value.span().end;
  return locate_after(object_, end, '}', false, std::move(error));
}

TextReading::TextReading(std::string_view text, Values values)
    : stream_(std::make_unique<detail::TextStream>(text)), values_(values) {}

TextReading::~TextReading() = default;

Input TextReading::input() {
  return Input(*stream_, stream_->text(), 0, max_depth, values_);
}

std::optional<Error> TextReading::first_error(Status status) {
  return stream_->first_error(std::move(status));
}

namespace {

bool before(const Location& a, const Location& b) {
  return a.line < b.line || (a.line == b.line && a.column < b.column);
}

}  // namespace

// A reading error comes first when it lies before the syntax error, or at the same place: a
// streaming reader refuses a value it has read before it looks at what follows. An unlocated one
// comes from a value whose end the parser never reached, unless the whole text is a value read
// whole (a buffered tagged body at the top, followed by trailing characters).
std::optional<Error> first_error(std::optional<Error> syntax, bool complete, Error reading) {
  if (!syntax) return reading;
  const bool reading_first =
      reading.location ? !before(*syntax->location, *reading.location) : complete;
  if (reading_first) return reading;
  return syntax;
}

std::optional<Error> first_error(const Prefix& prefix, Status status) {
  if (status) return prefix.error;
  return first_error(prefix.error, prefix.value.span().end != no_offset, std::move(status.error()));
}

}  // namespace kestrival::json
