/*
 * Writes JSON text by appending to a string the caller owns. Writer is the streaming layer: every
 * value, key or opening bracket first passes through before_value(), which places commas and line
 * breaks from a stack with one flag per open container. write_tree() and write_members() call each
 * other to feed a whole Value through a Writer. Callers of Writer must nest their calls correctly:
 * a key() before the value of each member, and an end call for each begin call.
 */
#include "kestrival/base/json/write.hpp"

#include <algorithm>

#include "kestrival/base/json/parse.hpp"

namespace kestrival::json {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// The escape for a byte, or 0 when it is written as is; 'u' means \u00xx. Nothing else is
// escaped: Chinese and every other character go into the files as UTF-8.
char escape_of(unsigned char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      // Other control characters take the long form; 0x7F and the bytes of multi-byte UTF-8
      // sequences give 0 and pass through.
      return c < 0x20 ? 'u' : 0;
  }
}

void write_tree(Writer& w, const Value& v, bool sort_keys);

void write_members(Writer& w, const Value::Object& members, bool sort_keys) {
  // Sorting pointers leaves the members themselves uncopied and in place. Unlike
  // Value::canonical(), this drops no duplicate keys: all of them are written, equal ones in their
  // stored order.
  std::vector<const Member*> order;
  order.reserve(members.size());
  for (const Member& m : members)
    order.push_back(&m);
  if (sort_keys) {
    std::stable_sort(order.begin(), order.end(),
                     [](const Member* a, const Member* b) { return a->key < b->key; });
  }
  w.begin_object();
  for (const Member* m : order) {
    w.key(m->key);
    write_tree(w, m->value, sort_keys);
  }
  w.end_object();
}

void write_tree(Writer& w, const Value& v, bool sort_keys) {
  // The getters are dereferenced unchecked, which relies on kind() agreeing with the alternative
  // held.
  switch (v.kind()) {
    case Kind::Null:
      w.null();
      return;
    case Kind::Bool:
      w.boolean(*v.get_bool());
      return;
    case Kind::Int:
      w.integer(*v.get_i64());
      return;
    case Kind::UInt:
      w.unsigned_integer(*v.get_u64());
      return;
    case Kind::Float:
      w.f64(*v.get_f64());
      return;
    case Kind::String:
      w.string(*v.get_string());
      return;
    case Kind::Array:
      w.begin_array();
      for (const Value& element : *v.get_array())
        write_tree(w, element, sort_keys);
      w.end_array();
      return;
    case Kind::Object:
      write_members(w, *v.get_object(), sort_keys);
      return;
  }
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char escape = escape_of(c);
    if (escape == 0) continue;
    out.append(s.substr(start, i - start));
    out.push_back('\\');
    out.push_back(escape);
    if (escape == 'u') {
      out += "00";
      out.push_back(hex_digits[c >> 4]);
      out.push_back(hex_digits[c & 0xF]);
    }
    start = i + 1;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

// Appends to `out`; what it already holds stays.
void write(std::string& out, const Value& value, WriteOptions options) {
  Writer w(out, options.layout);
  write_tree(w, value, options.sort_keys);
}

std::string to_string(const Value& value, WriteOptions options) {
  std::string out;
  write(out, value, options);
  return out;
}

Value value_from_written(std::string_view compact_text) {
  // The writer only produces valid JSON, so this cannot fail.
  return *parse(compact_text);
}

// Keeps a reference to `out`, so the string must outlive the Writer.
Writer::Writer(std::string& out, Layout layout) : out_(out), layout_(layout) {}

void Writer::newline_indent() {
  out_.push_back('\n');
  // Two spaces for each container open now. The end methods pop their container first, so the
  // closing bracket lines up with the line that opened it.
  out_.append(has_items_.size() * 2, ' ');
}

void Writer::before_value() {
  // The key has already placed the comma and line break for this member, so its value follows
  // directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  // In [1,2] the first value finds the flag false and sets it; the second finds it true and writes
  // the comma.
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (layout_ == Layout::Pretty) newline_indent();
}

Writer& Writer::key(std::string_view key) {
  // Within an object the key counts as the item, so it must run before `after_key_` is set.
  before_value();
  write_string(out_, key);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::begin_object() {
  // The container is an item of its parent, so the parent's comma comes before the new flag is
  // pushed.
  before_value();
  out_.push_back('{');
  has_items_.push_back(false);
  return *this;
}

Writer& Writer::end_object() {
  // Read before the pop discards it. An empty object stays {} in the Pretty layout too. Without an
  // open container, back() and pop_back() are undefined.
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  if (had_items && layout_ == Layout::Pretty) newline_indent();
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(false);
  return *this;
}

Writer& Writer::end_array() {
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  if (had_items && layout_ == Layout::Pretty) newline_indent();
  out_.push_back(']');
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::integer(std::int64_t i) {
  before_value();
  out_ += std::to_string(i);
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t u) {
  before_value();
  out_ += std::to_string(u);
  return *this;
}

Writer& Writer::f64(double f) {
  before_value();
  write_f64(out_, f);
  return *this;
}

Writer& Writer::f32(float f) {
  before_value();
  write_f32(out_, f);
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  write_string(out_, s);
  return *this;
}

Writer& Writer::value(const Value& v) {
  // Continues in this Writer's layout and depth, so a tree can follow key() or stand in an open
  // array; members keep their stored order.
  write_tree(*this, v, false);
  return *this;
}

}  // namespace kestrival::json
