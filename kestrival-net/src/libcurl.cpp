/*
 * Opens libcurl at run time and fills the function table from the header's list, so that a new
 * entry there is bound here without further code.
 */
#include "kestrival/net/libcurl.hpp"

#include <utility>

#include "kestrival/base/shared_library.hpp"

namespace kestrival::net {

Result<LibCurl, std::string> bind_libcurl(SharedLibrary& library) {
  LibCurl f{};
#define KESTRIVAL_LIBCURL_FUNCTIONS_BIND(field, function) library.bind(f.field, #function);
  KESTRIVAL_LIBCURL_FUNCTIONS(KESTRIVAL_LIBCURL_FUNCTIONS_BIND)
#undef KESTRIVAL_LIBCURL_FUNCTIONS_BIND
  if (auto missing = library.missing()) return fail(std::move(*missing));
  return f;
}

const Result<LibCurl, std::string>& load_libcurl() {
  // Initialised once, with other threads waiting for it. A failure is kept too, so later calls
  // return the same reason without trying again.
  static const Result<LibCurl, std::string> table = []() -> Result<LibCurl, std::string> {
    auto library = SharedLibrary::open("libcurl.so.4");
    if (!library) return fail(std::move(library.error()));
    return bind_libcurl(*library);
  }();
  return table;
}

const LibCurl& libcurl() {
  return loaded_table(load_libcurl(), "libcurl");
}

}  // namespace kestrival::net
