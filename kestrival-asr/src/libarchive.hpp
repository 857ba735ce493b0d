// libarchive, loaded when an installer first unpacks rather than at the program's start: with
// its compressors and libxml2 it is a large part of what the loader would map and relocate
// before the client's first page. The functions this code calls, resolved once.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "kestrival/base/result.hpp"

namespace kestrival::asr {

struct LibArchive {
  decltype(&archive_error_string) error_string;
  decltype(&archive_errno) errno_of;
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_support_format_zip) read_support_format_zip;
  decltype(&archive_read_support_format_tar) read_support_format_tar;
  decltype(&archive_read_support_filter_bzip2) read_support_filter_bzip2;
  decltype(&archive_read_open_memory) read_open_memory;
  decltype(&archive_read_open_filename) read_open_filename;
  decltype(&archive_read_next_header) read_next_header;
  decltype(&archive_read_data) read_data;
  decltype(&archive_read_data_block) read_data_block;
  decltype(&archive_write_disk_new) write_disk_new;
  decltype(&archive_write_disk_set_options) write_disk_set_options;
  decltype(&archive_write_header) write_header;
  decltype(&archive_write_data_block) write_data_block;
  decltype(&archive_write_finish_entry) write_finish_entry;
  decltype(&archive_write_close) write_close;
  decltype(&archive_write_free) write_free;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_set_pathname) entry_set_pathname;
  decltype(&archive_entry_size) entry_size;
  decltype(&archive_entry_size_is_set) entry_size_is_set;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_hardlink) entry_hardlink;
  decltype(&archive_entry_set_hardlink) entry_set_hardlink;
  decltype(&archive_entry_symlink) entry_symlink;
};

// The table, loaded by the first call from any thread; the loader's reason where libarchive or
// one of its functions is missing.
[[nodiscard]] const Result<LibArchive, std::string>& load_libarchive();

// The table once load_libarchive() has succeeded: for code reached only through an unpacking
// that loaded it.
[[nodiscard]] inline const LibArchive& libarchive() {
  return *load_libarchive();
}

}  // namespace kestrival::asr
