/*
 * Reads and edits a JSON tree whose nodes each hold one alternative of a variant. The getters
 * answer with none when the node holds another kind, while the editing methods require the right
 * kind. Objects are lists of members in insertion order and may hold a key twice; find(), set()
 * and canonical() each settle such duplicates in their own way.
 */
#include "kestrival/base/json/value.hpp"

#include <algorithm>

namespace kestrival::json {

Location location_at(std::string_view source, std::size_t offset) {
  Location location{1, 1};
  const std::size_t end = std::min(offset, source.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (source[i] == '\n') {
      ++location.line;
      location.column = 1;
    } else {
      ++location.column;
    }
  }
  return location;
}

std::optional<bool> Value::get_bool() const {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Value::get_i64() const {
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) {
    // An unsigned value above the signed maximum gives none instead of wrapping to a negative
    // number.
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::get_u64() const {
  // A number stored as signed gives none here, even when it is not negative.
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
  return std::nullopt;
}

std::optional<double> Value::get_f64() const {
  if (const auto* f = std::get_if<double>(&data_)) return *f;
  // Integers beyond 2^53 may be rounded, as a double cannot hold all of them.
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const Object* members = get_object();
  if (members == nullptr) return nullptr;
  // Searches from the back, so the last of several equal keys wins.
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
}

void Value::push_back(Value v) {
  // std::get throws std::bad_variant_access when this value is not an array; add() and set() do
  // the same for objects.
  std::get<Array>(data_).push_back(std::move(v));
}

void Value::add(std::string key, Value v) {
  // Appends without looking for the key, so duplicates can arise; set() replaces instead.
  std::get<Object>(data_).push_back(Member{std::move(key), std::move(v), Span{}});
}

void Value::set(std::string_view key, Value v) {
  Object& members = std::get<Object>(data_);
  auto first =
      std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.key == key; });
  if (first == members.end()) {
    members.push_back(Member{std::string(key), std::move(v), Span{}});
    return;
  }
  // The first match keeps its place and later ones go: setting a to 9 in {a:1, b:2, a:3} leaves
  // {a:9, b:2}.
  first->value = std::move(v);
  members.erase(std::remove_if(std::next(first), members.end(),
                               [&](const Member& m) { return m.key == key; }),
                members.end());
}

Value Value::canonical() const {
  Value out;
  out.span_ = span_;
  if (const Array* elements = get_array()) {
    Array copy;
    copy.reserve(elements->size());
    for (const Value& element : *elements)
      copy.push_back(element.canonical());
    out.data_ = std::move(copy);
  } else if (const Object* members = get_object()) {
    std::vector<const Member*> order;
    order.reserve(members->size());
    for (const Member& m : *members)
      order.push_back(&m);
    // The sort must be stable: the loop below takes the last of a run of equal keys as the last in
    // text order.
    std::stable_sort(order.begin(), order.end(),
                     [](const Member* a, const Member* b) { return a->key < b->key; });
    Object sorted;
    sorted.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Of a run of equal keys only the last (in text order) survives.
      if (i + 1 < order.size() && order[i + 1]->key == order[i]->key) continue;
      sorted.push_back(Member{order[i]->key, order[i]->value.canonical(), order[i]->key_span});
    }
    out.data_ = std::move(sorted);
  } else {
    out.data_ = data_;
  }
  return out;
}

}  // namespace kestrival::json
