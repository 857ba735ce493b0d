// Records, as serde's derived visitors read them: members in text order, then the absent
// fields in declaration order; or the positional array of the fields.
#include <algorithm>

#include "json/read_detail.hpp"
#include "json/syntax.hpp"
#include "kestrival/base/json/read.hpp"

namespace kestrival::json {

ObjectReader::ObjectReader(Input in, std::string_view expecting) : in_(in), expecting_(expecting) {
  fields_.reserve(16);
}

ObjectReader& ObjectReader::add(std::string_view key, Presence presence, void* out, ErasedRead read,
                                void (*custom)()) {
  fields_.push_back(Field{key, presence, out, read, custom});
  return *this;
}

Status ObjectReader::finish() {
  if (const Value::Object* members = in_.value().get_object()) return read_object(*members);
  if (const Value::Array* elements = in_.value().get_array()) return read_array(*elements);
  return fail(in_.invalid_type(expecting_));
}

Status ObjectReader::read_field(const Field& field, const Value& value) const {
  return field.read(in_.child(value), field.out, field.custom);
}

std::vector<std::string_view> ObjectReader::field_names() const {
  std::vector<std::string_view> names;
  names.reserve(fields_.size());
  for (const Field& f : fields_)
    names.push_back(f.key);
  return names;
}

Status ObjectReader::read_object(const Value::Object& members) {
  const std::string_view skipped = InputAccess::skipped_key(in_);
  std::vector<bool> seen(fields_.size(), false);
  for (const Member& m : members) {
    if (!skipped.empty() && m.key == skipped) continue;
    const auto it = std::find_if(fields_.begin(), fields_.end(),
                                 [&](const Field& f) { return f.key == m.key; });
    if (it == fields_.end()) {
      if (!deny_unknown_) continue;
      const std::string message =
          message::unknown_field(InputAccess::shown(in_, m.key), field_names());
      return fail(InputAccess::located(in_, message, m.key_span.end));
    }
    const auto index = static_cast<std::size_t>(it - fields_.begin());
    if (seen[index]) {
      return fail(InputAccess::located(in_, message::duplicate_field(m.key), m.key_span.end));
    }
    seen[index] = true;
    auto status = read_field(*it, m.value);
    if (!status) return fail(locate_in_object(in_, m, std::move(status.error())));
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (seen[i] || fields_[i].presence != Presence::Required) continue;
    return fail(
        InputAccess::located(in_, message::missing_field(fields_[i].key), in_.value().span().end));
  }
  return {};
}

Status ObjectReader::read_array(const Value::Array& elements) {
  const std::size_t first = std::min(InputAccess::first_element(in_), elements.size());
  const std::size_t given = elements.size() - first;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i < given) {
      auto status = read_field(fields_[i], elements[first + i]);
      if (!status) return fail(locate_in_array(in_, first + i, std::move(status.error())));
    } else if (fields_[i].presence != Presence::Defaulted) {
      const std::string message = message::invalid_length_of_record(i, expecting_, fields_.size());
      return fail(InputAccess::located(in_, message, in_.value().span().end));
    }
  }
  if (given <= fields_.size()) return {};
  switch (in_.origin()) {
    case Origin::Text:
      return fail(InputAccess::located(
          in_, std::string(detail::display(detail::Syntax::TrailingCharacters)),
          elements[first + fields_.size()].span().begin + 1));
    case Origin::Value:
      return fail(Error{message::invalid_length_of_value_array(given), std::nullopt});
    case Origin::Buffered:
      return fail(
          Error{message::invalid_length_of_buffered_array(given, fields_.size()), std::nullopt});
  }
  std::abort();
}

}  // namespace kestrival::json
