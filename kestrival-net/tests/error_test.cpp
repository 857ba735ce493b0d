// The client's failure texts: the URL they show never carries the user information of its
// authority, where a password may be written.
#include "kestrival/net/error.hpp"

#include <gtest/gtest.h>

namespace kestrival::net {
namespace {

TEST(ShownUrl, DropsTheUserInformationAndNothingElse) {
  struct Case {
    std::string url;
    std::string shown;
  };
  const Case cases[] = {
      {"http://user:pw@host/v1", "http://host/v1"},
      {"https://user@host:8443/v1/audio/transcriptions",
       "https://host:8443/v1/audio/transcriptions"},
      {"http://user:p@ss@127.0.0.1:9/v1", "http://127.0.0.1:9/v1"},
      {"http://:pw@host", "http://host"},
      {"http://user:pw@[::1]:80/x", "http://[::1]:80/x"},
      {"HTTP://u:pw@host?q=1", "HTTP://host?q=1"},
      {"http://u:pw@host#f", "http://host#f"},
      // Without a scheme, libcurl takes the text for host and path.
      {"user:pw@host/v1", "host/v1"},
      // An "@" after the authority is not user information.
      {"http://host/v1/a@b?to=c@d", "http://host/v1/a@b?to=c@d"},
      {"http://host/x?next=http://u:pw@other/", "http://host/x?next=http://u:pw@other/"},
      {"http://host:8080/v1", "http://host:8080/v1"},
      {"http://[::1", "http://[::1"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown_url(c.url), c.shown) << c.url;
}

TEST(ErrorDisplay, EveryKindShowsTheUrlWithoutItsPassword) {
  for (Error::Kind kind :
       {Error::Kind::InvalidRequest, Error::Kind::InvalidUrl, Error::Kind::UnsupportedProtocol,
        Error::Kind::Connect, Error::Kind::Tls, Error::Kind::Timeout, Error::Kind::Redirect,
        Error::Kind::Send, Error::Kind::Malformed, Error::Kind::Status, Error::Kind::Body,
        Error::Kind::TooLarge, Error::Kind::Aborted}) {
    const std::string text =
        display(Error{kind, "http://user:secret@host/v1/audio/transcriptions", "why", 500, 1});
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find("(http://host/v1/audio/transcriptions)"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kestrival::net
