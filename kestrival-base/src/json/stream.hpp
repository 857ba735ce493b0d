// Typed reading straight from the text: one scanner walks the text once, in the order the
// readers ask for values, and each value is looked at, entered, decoded or skipped as its
// reader needs. The readers see what they would see in json::parse_prefix's tree: where the
// text fails, every open array and object ends, and a value cut short reads as null with an
// unknown end.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/scanner.hpp"
#include "kestrival/base/json/read.hpp"

namespace kestrival::json::detail {

// Values are named by the offset where their text begins (white space before them included)
// and the nesting depth left there: what an Input holds.
class TextStream {
 public:
  explicit TextStream(std::string_view text) : text_(text), scanner_(text) {}

  [[nodiscard]] std::string_view text() const { return text_; }

  // The value as far as telling its kind needs: a scalar read (a string checked, its text
  // decoded by head() on demand), an array or object entered and given as an empty one with its
  // begin.
  const Value& look(std::size_t offset, int depth);
  // As look, strings decoded.
  const Value& head(std::size_t offset, int depth);
  // A string decoded straight into `out`; false when the value is no string or fails.
  bool take_string(std::size_t offset, int depth, std::string& out);
  // The value built whole: kept until release_from() passes it, or given away by build().
  const Value& value(std::size_t offset, int depth);
  Value build(std::size_t offset, int depth);
  // Drops the values kept by value() from `offset` on.
  void release_from(std::size_t offset);

  // The next element or member of the array or object entered at `container`, once what is
  // left of the one before is skipped: where its value begins, or none at the end or where
  // the text fails. A member is given once its key is read.
  std::optional<std::size_t> next_element(std::size_t container);
  std::optional<std::size_t> next_member(std::size_t container, std::string& key, Span& key_span);
  // Skips what is left of the value at `offset` and gives its end, unknown when the text fails
  // before it.
  std::size_t finish(std::size_t offset);

  // Nesting depth left at the cursor.
  [[nodiscard]] int depth() const { return scanner_.remaining_depth(); }
  [[nodiscard]] bool failed() const { return scanner_.error().has_value(); }
  [[nodiscard]] std::size_t offset() const { return scanner_.offset(); }

  // Of a reading's status and the text's first syntax error, the one a streaming reader meets
  // first.
  std::optional<Error> first_error(Status status);

 private:
  struct Open {
    std::size_t begin;  // the container's offset
    bool object;
    bool first = true;             // no item stepped into yet
    std::size_t item = no_offset;  // where the item stepped into last begins
  };

  const Value& classify(Scanner& scanner, bool enter);
  // Steps into the next item of the innermost open container; none at its end.
  std::optional<std::size_t> step_into(std::string* key, Span* key_span);
  void close_innermost();

  std::string_view text_;
  Scanner scanner_;
  std::vector<Open> open_;
  // The value look() saw last, and whether it is a string not yet decoded.
  std::size_t head_offset_ = no_offset;
  Value head_;
  bool pending_string_ = false;
  std::vector<std::pair<std::size_t, std::unique_ptr<Value>>> kept_;
};

}  // namespace kestrival::json::detail
