// libarchive, loaded when an installer first unpacks rather than at the program's start: with
// its compressors and libxml2 it is a large part of what the loader would map and relocate
// before the client's first page. The functions this code calls, resolved once.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "kestrival/base/result.hpp"

namespace kestrival {
class SharedLibrary;
}

namespace kestrival::asr {

// Each function as (the table's field, the library's function): the table's fields and their
// binding both come from this one list.
#define KESTRIVAL_LIBARCHIVE_FUNCTIONS(F)                         \
  F(error_string, archive_error_string)                           \
  F(errno_of, archive_errno)                                      \
  F(read_new, archive_read_new)                                   \
  F(read_free, archive_read_free)                                 \
  F(read_support_format_zip, archive_read_support_format_zip)     \
  F(read_support_format_tar, archive_read_support_format_tar)     \
  F(read_support_filter_bzip2, archive_read_support_filter_bzip2) \
  F(read_open_memory, archive_read_open_memory)                   \
  F(read_open_filename, archive_read_open_filename)               \
  F(read_next_header, archive_read_next_header)                   \
  F(read_data, archive_read_data)                                 \
  F(read_data_block, archive_read_data_block)                     \
  F(write_disk_new, archive_write_disk_new)                       \
  F(write_disk_set_options, archive_write_disk_set_options)       \
  F(write_header, archive_write_header)                           \
  F(write_data_block, archive_write_data_block)                   \
  F(write_finish_entry, archive_write_finish_entry)               \
  F(write_close, archive_write_close)                             \
  F(write_free, archive_write_free)                               \
  F(entry_pathname, archive_entry_pathname)                       \
  F(entry_set_pathname, archive_entry_set_pathname)               \
  F(entry_size, archive_entry_size)                               \
  F(entry_size_is_set, archive_entry_size_is_set)                 \
  F(entry_filetype, archive_entry_filetype)                       \
  F(entry_hardlink, archive_entry_hardlink)                       \
  F(entry_set_hardlink, archive_entry_set_hardlink)               \
  F(entry_symlink, archive_entry_symlink)

struct LibArchive {
#define KESTRIVAL_LIBARCHIVE_FUNCTIONS_FIELD(field, function) decltype(&function) field;
  KESTRIVAL_LIBARCHIVE_FUNCTIONS(KESTRIVAL_LIBARCHIVE_FUNCTIONS_FIELD)
#undef KESTRIVAL_LIBARCHIVE_FUNCTIONS_FIELD
};

// The table, loaded by the first call from any thread; the loader's reason where libarchive or
// one of its functions is missing.
[[nodiscard]] const Result<LibArchive, std::string>& load_libarchive();

// The table once load_libarchive() has succeeded: for code reached only through an unpacking
// that loaded it. Reached without that, the process ends naming the load's reason: the table is
// never read unloaded.
[[nodiscard]] const LibArchive& libarchive();

// Every function of the list bound from `library`; the first one it lacks fails it, by name.
[[nodiscard]] Result<LibArchive, std::string> bind_libarchive(SharedLibrary& library);

}  // namespace kestrival::asr
