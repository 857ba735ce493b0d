// Enumerations. A malformed enum object has two texts: read from text it is a syntax error
// ("expected value") at the byte that breaks the one-member form, read from a tree (a merged
// patch) it is "invalid value: ..., expected map with a single key"; each reaches the user as
// it is (json.hpp). A value that is neither a string nor an object is an invalid type,
// expecting "string or map", in both.
#include <algorithm>

#include "json/read_detail.hpp"
#include "json/syntax.hpp"
#include "kestrival/base/json/read.hpp"

namespace kestrival::json {
namespace {

using detail::Syntax;

// `name` as the variant identifier read from a string that ends at `end`.
Result<std::size_t, Error> find_variant(Input in, std::string_view name, std::size_t end,
                                        std::span<const std::string_view> names) {
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) {
    const std::string message = message::unknown_variant(InputAccess::shown(in, name), names);
    return fail(InputAccess::located(in, message, end));
  }
  return static_cast<std::size_t>(it - names.begin());
}

// A variant identifier given as a value (a tag, or a string enum).
Result<std::size_t, Error> read_identifier(Input in, std::span<const std::string_view> names) {
  const Value& value = InputAccess::head(in);
  const std::string* name = value.get_string();
  if (name == nullptr) return fail(in.invalid_type("variant identifier"));
  return find_variant(in, *name, value.span().end, names);
}

Error syntax_error(Input in, Syntax code, std::size_t consumed) {
  return InputAccess::located(in, std::string(detail::display(code)), consumed);
}

// The object form {"name": null} read from text: the name, its null, then the closing brace
// must follow. The object may end early where the text fails.
Result<std::size_t, Error> read_variant_object_text(Input in,
                                                    std::span<const std::string_view> names) {
  auto members = *Members::of(in);
  const auto first = members.next();
  if (!first) {
    const std::size_t next =
        InputAccess::skip_whitespace(in, InputAccess::look(in).span().begin + 1);
    const Syntax code =
        InputAccess::at_end(in, next) ? Syntax::EofWhileParsingValue : Syntax::ExpectedSomeValue;
    return fail(syntax_error(in, code, next + 1));
  }
  auto index = find_variant(in, first->key, first->key_end, names);
  if (!index) return index;
  const Value& value = InputAccess::look(first->value);
  if (!value.is_null()) return fail(first->value.invalid_type("unit"));
  const std::size_t end = value.span().end;
  // A null cut short: the syntax error comes first.
  if (end == no_offset)
    return fail(Error{std::string(detail::display(Syntax::ExpectedSomeIdent)), std::nullopt});
  const std::size_t next = InputAccess::skip_whitespace(in, end);
  if (InputAccess::byte_at(in, next) == '}') {
    (void)members.next();  // the closing brace
    return index;
  }
  const Syntax code =
      InputAccess::at_end(in, next) ? Syntax::EofWhileParsingObject : Syntax::ExpectedSomeValue;
  return fail(syntax_error(in, code, next));
}

// The object form read from a tree: exactly one member, whose value is null.
Result<std::size_t, Error> read_variant_object_value(Input in,
                                                     std::span<const std::string_view> names) {
  const Value::Object& members = *in.value().get_object();
  if (members.size() != 1) return fail(in.invalid_value("map with a single key"));
  auto index = find_variant(in, members.front().key, no_offset, names);
  if (!index) return index;
  if (!members.front().value.is_null()) {
    return fail(in.child(members.front().value).invalid_type("unit"));
  }
  return index;
}

}  // namespace

Result<std::size_t, Error> read_variant_index(Input in, std::span<const std::string_view> names) {
  const Value& v = InputAccess::look(in);
  if (v.is_string()) return read_identifier(in, names);
  const bool text = in.origin() == Origin::Text;
  if (v.is_object()) {
    return text ? read_variant_object_text(in, names) : read_variant_object_value(in, names);
  }
  return fail(in.invalid_type("string or map"));
}

// The tag may stand after the fields, so the whole value is built as a tree before the tag is
// looked for, also when it is read from text.
Result<Tagged, Error> read_tag(Input text_or_tree, std::string_view tag_key,
                               std::string_view expecting,
                               std::span<const std::string_view> names) {
  const Input in = InputAccess::as_tree(text_or_tree);
  const Value& v = in.value();
  const auto missing_tag = [&] {
    return InputAccess::located(in, message::missing_field(tag_key), v.span().end);
  };
  if (const Value::Array* elements = v.get_array()) {
    if (elements->empty()) return fail(missing_tag());
    auto index = read_identifier(in.child(elements->front()), names);
    if (!index) return fail(std::move(index.error()));
    return Tagged{*index, InputAccess::body(in, {}, 1)};
  }
  const Value::Object* members = v.get_object();
  if (members == nullptr) return fail(in.invalid_type(expecting));
  std::optional<std::size_t> index;
  for (const Member& m : *members) {
    if (m.key != tag_key) continue;
    if (index) {
      return fail(InputAccess::located(in, message::duplicate_field(tag_key), m.key_span.end));
    }
    auto found = read_identifier(in.child(m.value), names);
    if (!found) return fail(std::move(found.error()));
    index = *found;
  }
  if (!index) return fail(missing_tag());
  return Tagged{*index, InputAccess::body(in, tag_key, 0)};
}

}  // namespace kestrival::json
