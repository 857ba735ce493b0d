// Archives for tests of the installers: bzip2-compressed tar streams and zip archives, built in
// memory with whatever names, links and modes a test needs, hostile ones included (absolute
// names, ".." components, links that point anywhere).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrival::testkit {

struct ArchiveEntry {
  enum class Type { File, Dir, Symlink, Hardlink, Fifo };
  Type type = Type::File;
  std::string path;  // written exactly as given
  std::string data;  // File only
  std::string link;  // Symlink and Hardlink: the target, exactly as given
  unsigned mode = 0644;
  static constexpr long kMtime = 1'700'000'000;
  long mtime = kMtime;  // seconds since the epoch
  // Zip only: the uncompressed size the headers record, in place of the data's own.
  std::optional<std::uint32_t> recorded_size;

  static ArchiveEntry file(std::string path, std::string data) {
    return {Type::File, std::move(path), std::move(data), {}, 0644, kMtime, std::nullopt};
  }
  static ArchiveEntry dir(std::string path) {
    return {Type::Dir, std::move(path), {}, {}, 0755, kMtime, std::nullopt};
  }
  static ArchiveEntry symlink(std::string path, std::string target) {
    return {Type::Symlink, std::move(path), {}, std::move(target), 0777, kMtime, std::nullopt};
  }
  static ArchiveEntry hardlink(std::string path, std::string target) {
    return {Type::Hardlink, std::move(path), {}, std::move(target), 0644, kMtime, std::nullopt};
  }
  static ArchiveEntry fifo(std::string path) {
    return {Type::Fifo, std::move(path), {}, {}, 0644, kMtime, std::nullopt};
  }
};

// A pax tar stream of the entries, bzip2-compressed (libarchive's writer, which keeps names as
// given).
std::string tar_bz2(std::span<const ArchiveEntry> entries);

// How a zip member's bytes are stored.
enum class ZipMethod { Store, Bzip2 };

// A zip archive of the File entries (other types are not written), each stored with `method`.
std::string zip_archive(std::span<const ArchiveEntry> files, ZipMethod method);

}  // namespace kestrival::testkit
