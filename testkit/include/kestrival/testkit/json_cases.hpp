// Tables of reading cases: each case expects either the value read or the reader's error text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "kestrival/base/json.hpp"

namespace kestrival::testkit {

// What one case expects: the value, or the error's display text (with its position when the input
// was JSON text).
template <class T>
using ReadExpect = std::variant<T, std::string>;

// Checks one read against its case; call it under the case's SCOPED_TRACE.
template <class T>
void expect_read(const Result<T, json::Error>& got, const ReadExpect<T>& expect) {
  if (const T* value = std::get_if<T>(&expect)) {
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(*got, *value);
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), std::get<std::string>(expect));
  }
}

}  // namespace kestrival::testkit
