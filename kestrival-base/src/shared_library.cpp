/*
 * Loads a shared library at run time, looks up its functions by name and words the failures. A
 * missing function does not stop the lookups: the first one is remembered, so a caller can resolve
 * a whole set and then ask once whether any was absent.
 */
#include "kestrival/base/shared_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kestrival {
namespace {
namespace texts {
std::string not_loaded(std::string_view soname, const char* reason) {
  return fmt::format("{} could not be loaded: {}", soname, reason ? reason : "unknown reason");
}
std::string no_function(std::string_view soname, std::string_view name) {
  return fmt::format("{} has no function {}", soname, name);
}
}  // namespace texts
}  // namespace

void used_unloaded(std::string_view library, const std::string& reason) {
  fmt::print(stderr, "{} used before it was loaded: {}\n", library, reason);
  std::abort();
}

Result<SharedLibrary, std::string> SharedLibrary::open(std::string soname) {
  // RTLD_NOW makes an unresolved symbol fail the open, not a later call; RTLD_LOCAL keeps the
  // library's symbols from resolving those of libraries loaded afterwards.
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(texts::not_loaded(soname, ::dlerror()));
  return SharedLibrary(std::move(soname), handle);
}

void* SharedLibrary::address_of(const char* name) {
  void* address = ::dlsym(handle_, name);
  if (address == nullptr && !first_missing_) first_missing_ = texts::no_function(soname_, name);
  return address;
}

std::optional<std::string> SharedLibrary::missing() const {
  return first_missing_;
}

}  // namespace kestrival
