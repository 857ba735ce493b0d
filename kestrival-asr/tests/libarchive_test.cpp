/*
 * Checks that loading libarchive fills each pointer in the function list, and that binding to a
 * library without those functions fails, naming library and function.
 */
#include "libarchive.hpp"

#include <gtest/gtest.h>

#include "kestrival/base/shared_library.hpp"

namespace kestrival::asr {
namespace {

TEST(LibArchive, EveryListedFunctionIsBound) {
  const auto& table = load_libarchive();
  ASSERT_TRUE(table) << table.error();
#define KESTRIVAL_EXPECT_BOUND(field, function) EXPECT_NE(table->field, nullptr) << #function;
  KESTRIVAL_LIBARCHIVE_FUNCTIONS(KESTRIVAL_EXPECT_BOUND)
#undef KESTRIVAL_EXPECT_BOUND
}

TEST(LibArchive, ALibraryLackingAFunctionFailsTheLoadNamingIt) {
  // The C library opens, but exports no libarchive functions.
  auto library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library) << library.error();
  const auto bound = bind_libarchive(*library);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), "libc.so.6 has no function archive_error_string");
}

}  // namespace
}  // namespace kestrival::asr
