#include "kestrival/net/libcurl.hpp"

#include <gtest/gtest.h>

#include "kestrival/base/shared_library.hpp"

namespace kestrival::net {
namespace {

TEST(LibCurl, EveryListedFunctionIsBound) {
  const auto& table = load_libcurl();
  ASSERT_TRUE(table) << table.error();
#define KESTRIVAL_EXPECT_BOUND(field, function) EXPECT_NE(table->field, nullptr) << #function;
  KESTRIVAL_LIBCURL_FUNCTIONS(KESTRIVAL_EXPECT_BOUND)
#undef KESTRIVAL_EXPECT_BOUND
}

TEST(LibCurl, ALibraryLackingAFunctionFailsTheLoadNamingIt) {
  auto library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library) << library.error();
  const auto bound = bind_libcurl(*library);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), "libc.so.6 has no function curl_global_init");
}

}  // namespace
}  // namespace kestrival::net
