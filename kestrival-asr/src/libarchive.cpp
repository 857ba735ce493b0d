#include "libarchive.hpp"

#include "kestrival/base/shared_library.hpp"

namespace kestrival::asr {
namespace {

Result<LibArchive, std::string> load() {
  auto library = SharedLibrary::open("libarchive.so.13");
  if (!library) return fail(std::move(library.error()));
  LibArchive f{};
  library->bind(f.error_string, "archive_error_string");
  library->bind(f.errno_of, "archive_errno");
  library->bind(f.read_new, "archive_read_new");
  library->bind(f.read_free, "archive_read_free");
  library->bind(f.read_support_format_zip, "archive_read_support_format_zip");
  library->bind(f.read_support_format_tar, "archive_read_support_format_tar");
  library->bind(f.read_support_filter_bzip2, "archive_read_support_filter_bzip2");
  library->bind(f.read_open_memory, "archive_read_open_memory");
  library->bind(f.read_open_filename, "archive_read_open_filename");
  library->bind(f.read_next_header, "archive_read_next_header");
  library->bind(f.read_data, "archive_read_data");
  library->bind(f.read_data_block, "archive_read_data_block");
  library->bind(f.write_disk_new, "archive_write_disk_new");
  library->bind(f.write_disk_set_options, "archive_write_disk_set_options");
  library->bind(f.write_header, "archive_write_header");
  library->bind(f.write_data_block, "archive_write_data_block");
  library->bind(f.write_finish_entry, "archive_write_finish_entry");
  library->bind(f.write_close, "archive_write_close");
  library->bind(f.write_free, "archive_write_free");
  library->bind(f.entry_pathname, "archive_entry_pathname");
  library->bind(f.entry_set_pathname, "archive_entry_set_pathname");
  library->bind(f.entry_size, "archive_entry_size");
  library->bind(f.entry_size_is_set, "archive_entry_size_is_set");
  library->bind(f.entry_filetype, "archive_entry_filetype");
  library->bind(f.entry_hardlink, "archive_entry_hardlink");
  library->bind(f.entry_set_hardlink, "archive_entry_set_hardlink");
  library->bind(f.entry_symlink, "archive_entry_symlink");
  if (auto missing = library->missing()) return fail(std::move(*missing));
  return f;
}

}  // namespace

const Result<LibArchive, std::string>& load_libarchive() {
  static const Result<LibArchive, std::string> table = load();
  return table;
}

}  // namespace kestrival::asr
