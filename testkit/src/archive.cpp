/*
 * Builds small archives in memory and returns their bytes as a string. The tar path hands each
 * entry to libarchive, whose bzip2 output comes back through a write callback that appends to the
 * result. The zip path lays out the records by hand, so a member can declare a size other than its
 * real one: local headers and data go first, and what was noted for each member then fills the
 * central directory. Failures of libarchive or of the bzip2 compressor are thrown as
 * std::runtime_error.
 */
#include "kestrival/testkit/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kestrival::testkit {
namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;
using EntryPtr = std::unique_ptr<archive_entry, void (*)(archive_entry*)>;

// Warnings pass: libarchive's codes fall as severity rises, so only results below ARCHIVE_WARN
// throw.
void check(archive* a, int status) {
  if (status < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

// Returning the full length tells libarchive that the whole block was taken.
la_ssize_t append_to_string(archive*, void* out, const void* bytes, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), length);
  return static_cast<la_ssize_t>(length);
}

void write_entry(archive* a, const ArchiveEntry& entry) {
  EntryPtr e(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(e.get(), entry.path.c_str());
  archive_entry_set_mtime(e.get(), entry.mtime, 0);
  archive_entry_set_perm(e.get(), entry.mode);
  switch (entry.type) {
    case ArchiveEntry::Type::File:
      archive_entry_set_filetype(e.get(), AE_IFREG);
      // The tar header precedes the data and states its length, so the size must be set before the
      // header is written.
      archive_entry_set_size(e.get(), static_cast<la_int64_t>(entry.data.size()));
      break;
    case ArchiveEntry::Type::Dir:
      archive_entry_set_filetype(e.get(), AE_IFDIR);
      break;
    case ArchiveEntry::Type::Symlink:
      archive_entry_set_filetype(e.get(), AE_IFLNK);
      archive_entry_set_symlink(e.get(), entry.link.c_str());
      break;
    case ArchiveEntry::Type::Hardlink:
      archive_entry_set_filetype(e.get(), AE_IFREG);
      archive_entry_set_hardlink(e.get(), entry.link.c_str());
      break;
    case ArchiveEntry::Type::Fifo:
      archive_entry_set_filetype(e.get(), AE_IFIFO);
      break;
  }
  check(a, archive_write_header(a, e.get()));
  // A hard link has the regular file type too but refers to another entry's content, so its data
  // is not written.
  if (entry.type == ArchiveEntry::Type::File && !entry.data.empty()) {
    if (archive_write_data(a, entry.data.data(), entry.data.size()) < 0)
      throw std::runtime_error(archive_error_string(a));
  }
}

// Table-driven CRC-32 in the reflected form zip uses, low bit first; "123456789" gives 0xCBF43926
// and empty input gives 0.
std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes)
    c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string bzip2(const std::string& data) {
  // Room for bzip2's worst case, data that grows by 1% plus 600 bytes: 1000 bytes get 1000 + 10 +
  // 600 = 1610. The call replaces this capacity with the length actually written, to which the
  // string is then cut.
  unsigned int out_len = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string out(out_len, '\0');
  std::string in = data;  // the library takes a non-const buffer
  int status = BZ2_bzBuffToBuffCompress(out.data(), &out_len, in.data(),
                                        static_cast<unsigned int>(in.size()), 9, 0, 30);
  if (status != BZ_OK) throw std::runtime_error("bzip2 compression failed");
  out.resize(out_len);
  return out;
}

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04, "PK" and two numbers.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The CRC is that of the uncompressed data, while `stored` holds the bytes as they lie in the
// archive.
struct ZipMember {
  std::string name;
  std::uint16_t method;
  std::uint32_t crc;
  std::string stored;
  std::uint32_t size;
  std::uint32_t offset;
};

// The fields the local header and the central directory share, from "version needed" on.
void put_common(std::string& out, const ZipMember& m) {
  put16(out, m.method == 12 ? 46 : 20);  // version needed: bzip2 needs 4.6
  put16(out, 0);                         // flags
  put16(out, m.method);
  put16(out, 0);     // time
  put16(out, 0x21);  // date: 1980-01-01
  put32(out, m.crc);
  put32(out, static_cast<std::uint32_t>(m.stored.size()));
  put32(out, m.size);
  put16(out, static_cast<std::uint32_t>(m.name.size()));
  put16(out, 0);  // extra field length
}

}  // namespace

// The string is declared before the writer, which keeps a pointer to it and so must be destroyed
// first.
std::string tar_bz2(std::span<const ArchiveEntry> entries) {
  std::string out;
  ArchivePtr a(archive_write_new(), archive_write_free);
  check(a.get(), archive_write_set_format_pax_restricted(a.get()));
  check(a.get(), archive_write_add_filter_bzip2(a.get()));
  check(a.get(), archive_write_open(a.get(), &out, nullptr, append_to_string, nullptr));
  for (const auto& entry : entries)
    write_entry(a.get(), entry);
  // Closing flushes the compressor and the end of the tar into the string, so it must come before
  // the return.
  check(a.get(), archive_write_close(a.get()));
  return out;
}

std::string zip_archive(std::span<const ArchiveEntry> files, ZipMethod method) {
  std::string out;
  std::vector<ZipMember> members;
  for (const auto& file : files) {
    // Directories, links and fifos are left out of the zip.
    if (file.type != ArchiveEntry::Type::File) continue;
    // The offset is taken before the signature is appended, so it points at the local header.
    // After a first member "a" with 5 stored bytes, the next starts at 30 + 1 + 5 = 36.
    ZipMember m{file.path,
                static_cast<std::uint16_t>(method == ZipMethod::Bzip2 ? 12 : 0),
                crc32(file.data),
                method == ZipMethod::Bzip2 ? bzip2(file.data) : file.data,
                file.recorded_size.value_or(static_cast<std::uint32_t>(file.data.size())),
                static_cast<std::uint32_t>(out.size())};
    put32(out, 0x04034b50);
    put_common(out, m);
    out += m.name;
    out += m.stored;
    members.push_back(std::move(m));
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  for (const auto& m : members) {
    put32(out, 0x02014b50);
    put16(out, 0x031E);  // made by: Unix, 3.0
    put_common(out, m);
    put16(out, 0);               // comment length
    put16(out, 0);               // disk
    put16(out, 0);               // internal attributes
    put32(out, 0100755u << 16);  // external attributes: a Unix mode
    put32(out, m.offset);
    out += m.name;
  }
  // Measured before the end record is appended, which must not count as part of the directory.
  const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory_offset;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The entry count appears twice: for this disk and for the whole archive.
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, directory_size);
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

}  // namespace kestrival::testkit
