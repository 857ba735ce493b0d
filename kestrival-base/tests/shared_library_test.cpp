/*
 * Opens shared libraries by name and binds functions from them, looking at how failures are
 * reported. A failed open gives an error text in place of a library, while a failed bind leaves
 * the pointer null and is remembered by the library, so several binds can be followed by one
 * check.
 */
#include "kestrival/base/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace kestrival {
namespace {

TEST(SharedLibrary, AMissingLibraryIsTheOpeningsFailureNamingIt) {
  const auto library = SharedLibrary::open("libkestrival-nothing.so.1");
  ASSERT_FALSE(library);
  EXPECT_NE(library.error().find("libkestrival-nothing.so.1 could not be loaded: "),
            std::string::npos)
      << library.error();
}

TEST(SharedLibrary, BoundFunctionsAreTheLibrarysAndTheFirstMissingOneIsNamed) {
  auto library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library) << library.error();
  decltype(&std::strlen) length = nullptr;
  decltype(&std::strlen) absent = nullptr;
  decltype(&std::strlen) also_absent = nullptr;
  library->bind(length, "strlen");
  EXPECT_EQ(library->missing(), std::nullopt);
  library->bind(absent, "kestrival_no_such_function");
  // This second failure must not replace the first: the text checked below still names the
  // function from the bind before it.
  library->bind(also_absent, "kestrival_nor_this_one");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
  EXPECT_EQ(absent, nullptr);
  EXPECT_EQ(library->missing(), "libc.so.6 has no function kestrival_no_such_function");
}

}  // namespace
}  // namespace kestrival
