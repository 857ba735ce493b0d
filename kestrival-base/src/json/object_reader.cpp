// Records: members in text order, then the absent fields in declaration order (so the first
// error in the text wins over a missing field); or the positional array of the fields.
#include <algorithm>

#include "json/read_detail.hpp"
#include "json/syntax.hpp"
#include "kestrival/base/json/read.hpp"

namespace kestrival::json {

// Reads a record into variables the caller has registered. Each `add` stores a key, an output
// pointer and a read function, and `finish` then picks the object or the array form by the kind of
// the input. The pointers and key views are kept as given, so they must stay valid until `finish`
// returns. Reading stops at the first error, and outputs written before it keep their new values.
ObjectReader::ObjectReader(Input in, std::string_view expecting) : in_(in), expecting_(expecting) {
  fields_.reserve(16);
}

ObjectReader& ObjectReader::add(std::string_view key, Presence presence, void* out, ErasedRead read,
                                void (*custom)()) {
  fields_.push_back(Field{key, presence, out, read, custom});
  return *this;
}

Status ObjectReader::finish() {
  if (InputAccess::look(in_).is_object()) return read_object();
  if (auto elements = Elements::of(in_)) return read_array(*elements);
  return fail(in_.invalid_type(expecting_));
}

std::vector<std::string_view> ObjectReader::field_names() const {
  std::vector<std::string_view> names;
  names.reserve(fields_.size());
  for (const Field& f : fields_)
    names.push_back(f.key);
  return names;
}

Status ObjectReader::read_object() {
  const std::string_view skipped = InputAccess::skipped_key(in_);
  std::vector<bool> seen(fields_.size(), false);
  auto members = *Members::of(in_);
  while (auto m = members.next()) {
    // Without the first test, a member whose key is the empty string would be passed over even
    // when no key is to be skipped.
    if (!skipped.empty() && m->key == skipped) continue;
    const auto it = std::find_if(fields_.begin(), fields_.end(),
                                 [&](const Field& f) { return f.key == m->key; });
    if (it == fields_.end()) {
      if (!deny_unknown_) continue;
      const std::string message =
          message::unknown_field(InputAccess::shown(in_, m->key), field_names());
      return fail(InputAccess::located(in_, message, m->key_end));
    }
    const auto index = static_cast<std::size_t>(it - fields_.begin());
    if (seen[index]) {
      // The key has matched a declared field here, so the message shows it as it is, while an
      // unknown key goes through `shown` first.
      return fail(InputAccess::located(in_, message::duplicate_field(m->key), m->key_end));
    }
    seen[index] = true;
    auto status = it->read(m->value, it->out, it->custom);
    // `locate` works from the member handed out last, so it must run before `next` is called
    // again.
    if (!status) return fail(members.locate(std::move(status.error())));
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (seen[i] || fields_[i].presence != Presence::Required) continue;
    return fail(InputAccess::located(in_, message::missing_field(fields_[i].key), members.end()));
  }
  return {};
}

Status ObjectReader::read_array(Elements elements) {
  for (std::size_t i = 0; i < InputAccess::first_element(in_); ++i) {
    if (!elements.next()) break;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (auto element = elements.next()) {
      auto status = fields_[i].read(*element, fields_[i].out, fields_[i].custom);
      if (!status) return fail(elements.locate(std::move(status.error())));
    } else if (fields_[i].presence != Presence::Defaulted) {
      // An object may lack any field that is not Required, but an array may run short only of
      // Defaulted ones. The loop goes on past those, so with a second field Defaulted and a third
      // Required, `[1]` reports length 2.
      const std::string message = message::invalid_length_of_record(i, expecting_, fields_.size());
      return fail(InputAccess::located(in_, message, InputAccess::end_of(elements)));
    }
  }
  return read_extra(elements);
}

// After the last field nothing may follow: in text that is "trailing characters" at the extra
// element; in a tree, a length error that counts the elements.
Status ObjectReader::read_extra(Elements& elements) {
  const auto extra = elements.next();
  if (!extra) return {};
  switch (in_.origin()) {
    case Origin::Text:
      return fail(InputAccess::located(
          in_, std::string(detail::display(detail::Syntax::TrailingCharacters)),
          InputAccess::begin(*extra) + 1));
    case Origin::Value:
    case Origin::Buffered: {
      // An extra element exists, so the array is longer than `first_element` and the subtraction
      // cannot wrap.
      const std::size_t given = in_.value().get_array()->size() - InputAccess::first_element(in_);
      return fail(Error{in_.origin() == Origin::Value
                            ? message::invalid_length_of_value_array(given)
                            : message::invalid_length_of_buffered_array(given, fields_.size()),
                        std::nullopt});
    }
  }
  std::abort();
}

}  // namespace kestrival::json
