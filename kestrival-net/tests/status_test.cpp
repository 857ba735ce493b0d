#include "kestrival/net/status.hpp"

#include <gtest/gtest.h>

namespace kestrival::net {
namespace {

TEST(Status, TextIsCodeAndStandardPhrase) {
  struct Case {
    int status;
    const char* text;
  };
  const Case cases[] = {
      {100, "100 Continue"},
      {200, "200 OK"},
      {203, "203 Non-Authoritative Information"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {299, "299"},
      {0, "0"},
      {999, "999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(status_text(c.status), c.text);
  }
}

}  // namespace
}  // namespace kestrival::net
