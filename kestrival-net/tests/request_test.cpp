#include "kestrival/net/request.hpp"

#include <gtest/gtest.h>

namespace kestrival::net {
namespace {

TEST(FormUrlencode, KeepsOnlyUnreservedFormCharacters) {
  struct Case {
    std::string text;
    const char* encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b+c", "a+b%2Bc"},
      {"~!&=?#/%", "%7E%21%26%3D%3F%23%2F%25"},
      {"中", "%E4%B8%AD"},
      {std::string("\0\n", 2), "%00%0A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(form_urlencode(c.text), c.encoded);
  }
}

TEST(RequestQuery, AppendsPairsBeforeAnyFragment) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"http://h/p", "http://h/p?k=v+1"},
      {"http://h/p?", "http://h/p?k=v+1"},
      {"http://h/p?a=b", "http://h/p?a=b&k=v+1"},
      {"http://h/p#frag", "http://h/p?k=v+1#frag"},
      {"http://h/p?a#f?x", "http://h/p?a&k=v+1#f?x"},
      {"http://h/p#f?x", "http://h/p?k=v+1#f?x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Request::get(c.url).query("k", "v 1").url(), c.expected);
  }
}

}  // namespace
}  // namespace kestrival::net
