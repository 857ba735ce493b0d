/*
 * Opens libarchive at run time and fills a table of its functions, which the rest of the component
 * reaches through libarchive().
 */
#include "libarchive.hpp"

#include <utility>

#include "kestrival/base/shared_library.hpp"

namespace kestrival::asr {

Result<LibArchive, std::string> bind_libarchive(SharedLibrary& library) {
  LibArchive f{};
#define KESTRIVAL_LIBARCHIVE_FUNCTIONS_BIND(field, function) library.bind(f.field, #function);
  KESTRIVAL_LIBARCHIVE_FUNCTIONS(KESTRIVAL_LIBARCHIVE_FUNCTIONS_BIND)
#undef KESTRIVAL_LIBARCHIVE_FUNCTIONS_BIND
  if (auto missing = library.missing()) return fail(std::move(*missing));
  return f;
}

const Result<LibArchive, std::string>& load_libarchive() {
  // A function-local static is initialised once even when threads race. A failed load is kept as
  // well, so later calls return the same reason without trying again.
  static const Result<LibArchive, std::string> table = []() -> Result<LibArchive, std::string> {
    auto library = SharedLibrary::open("libarchive.so.13");
    if (!library) return fail(std::move(library.error()));
    return bind_libarchive(*library);
  }();
  return table;
}

const LibArchive& libarchive() {
  return loaded_table(load_libarchive(), "libarchive");
}

}  // namespace kestrival::asr
