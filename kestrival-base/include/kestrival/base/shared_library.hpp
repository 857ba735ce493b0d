// A shared library opened when first needed rather than by the loader at the program's start:
// a library only some operations use then costs the start nothing, and its absence fails those
// operations with the loader's reason instead of the whole program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"

namespace kestrival {

// Ends the process: `library`'s table was reached although its load failed for `reason`.
[[noreturn]] void used_unloaded(std::string_view library, const std::string& reason);

// The table of functions a load of `library` gave, for code reached only past a successful load:
// reached without one, the process ends naming the library and the load's reason, so that no
// table is read unloaded.
template <class Table>
[[nodiscard]] const Table& loaded_table(const Result<Table, std::string>& table,
                                        std::string_view library) {
  if (!table) used_unloaded(library, table.error());
  return *table;
}

class SharedLibrary {
 public:
  // Opens the library by its soname; it stays loaded for the process's life, so the functions
  // bound from it never go away.
  static Result<SharedLibrary, std::string> open(std::string soname);

  // Points `function` at the library's function `name`, or at nothing where the library has no
  // such function (noted for missing()).
  template <class Function>
  void bind(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(address_of(name));
  }

  // The reason to give for the first function bind() did not find, if any.
  [[nodiscard]] std::optional<std::string> missing() const;

 private:
  SharedLibrary(std::string soname, void* handle) : soname_(std::move(soname)), handle_(handle) {}
  void* address_of(const char* name);

  std::string soname_;
  void* handle_;
  std::optional<std::string> first_missing_;
};

}  // namespace kestrival
