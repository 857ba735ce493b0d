/*
 * Takes one named member out of a zip held in memory, or unpacks a whole tar.bz2 below a folder,
 * with libarchive loaded before any of its functions is used. The zip path scans headers for the
 * name and streams the data into a file under a size limit. The tar path hands entries from a
 * reader to a disk writer: each name is rewritten below the stage and each link judged before it
 * is made, then all links are resolved again after the writer has closed. The first failure ends
 * the work, and what was written by then is left in place.
 */
#include "archive.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "file_io.hpp"
#include "libarchive.hpp"
#include "paths.hpp"

namespace kestrival::asr {
namespace {

namespace stdfs = std::filesystem;

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

constexpr std::string_view kOutwardLink = "压缩包中的链接指向解压目录之外: {}";
constexpr std::string_view kLargerThanRecorded =
    "{} is larger than the {} bytes the archive records";
constexpr std::string_view kLargerThanCap = "{} is larger than {} bytes";

// A member taken out of a zip archive (the uv executable) is some tens of megabytes.
constexpr std::uint64_t kMaxMemberBytes = 256ull * 1024 * 1024;

// libarchive may hold no message for a failure, and building a string from null is undefined,
// hence the fallback text.
std::string reader_text(archive* a) {
  const char* text = libarchive().error_string(a);
  return text != nullptr ? text : "archive error";
}

// libarchive reports its own format errors with a code that is no system errno, zero or negative;
// EIO replaces it so that the error never reads as success.
AsrError archive_io(archive* a) {
  const int code = libarchive().errno_of(a);
  return AsrError::io_error(std::error_code(code > 0 ? code : EIO, std::system_category()));
}

AsrError outward_link(std::string_view name) {
  return AsrError::io_failure(fmt::format(fmt::runtime(kOutwardLink), name));
}

// Copies the member's data, never more than the size its headers record (a compressed stream
// can expand far past it) nor more than kMaxMemberBytes.
Result<void, AsrError> copy_member(archive* a, archive_entry* entry, std::string_view name,
                                   int fd) {
  const bool recorded =
      libarchive().entry_size_is_set(entry) != 0 && libarchive().entry_size(entry) >= 0;
  // A recorded 10 bytes gives a limit of 10; a recorded 300 MiB, or no recorded size, gives
  // 268435456.
  const std::uint64_t limit =
      recorded
          ? std::min(static_cast<std::uint64_t>(libarchive().entry_size(entry)), kMaxMemberBytes)
          : kMaxMemberBytes;
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t written = 0;
  for (;;) {
    const la_ssize_t n = libarchive().read_data(a, buffer.data(), buffer.size());
    if (n == 0) return {};
    if (n < 0) return fail(AsrError::model_download(reader_text(a)));
    // `written` never exceeds `limit`, so the subtraction cannot wrap. A block that would cross
    // the limit is refused whole: with a limit of 100000, a first read of 65536 is written and a
    // following one of 40000 is not.
    if (static_cast<std::uint64_t>(n) > limit - written) {
      // The text names the bound that applied: a recorded size above the cap differs from `limit`
      // and falls through to the cap's message.
      if (recorded && limit == static_cast<std::uint64_t>(libarchive().entry_size(entry)))
        return fail(
            AsrError::model_download(fmt::format(fmt::runtime(kLargerThanRecorded), name, limit)));
      return fail(AsrError::model_download(fmt::format(fmt::runtime(kLargerThanCap), name, limit)));
    }
    if (auto ok = write_fully(fd, buffer.data(), static_cast<std::size_t>(n)); !ok) return ok;
    written += static_cast<std::uint64_t>(n);
  }
}

// The entry's name below the stage: leading "/" dropped, "." and empty parts ignored; none for a
// name with a ".." part or one that names the stage itself.
std::optional<stdfs::path> stage_relative(const char* name) {
  if (name == nullptr) return std::nullopt;
  stdfs::path out;
  // "/a/./b/" becomes "a/b"; "a/../b" gives none although it would normalise to a name inside.
  for (const auto& part : stdfs::path(name).relative_path()) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == "." || part == "/") continue;
    out /= part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Works on the text alone. Normalising moves any surviving ".." to the front, so the first part
// decides: "a/../b" becomes "b" and passes, "a/../../b" becomes "../b" and does not.
bool lexically_inside(const stdfs::path& relative) {
  const stdfs::path normal = relative.lexically_normal();
  return !normal.is_absolute() && (normal.empty() || *normal.begin() != "..");
}

// `path` (inside the stage) reaches what its name says, through no link.
bool reached_directly(const stdfs::path& stage, const stdfs::path& relative) {
  std::error_code ec;
  // weakly_canonical resolves the part that exists and only normalises the rest, so this also
  // works for paths not made yet. `stage` must already be canonical, or the two sides would differ
  // without any link in the archive.
  const stdfs::path real = stdfs::weakly_canonical(stage / relative, ec);
  return !ec && real == (stage / relative).lexically_normal();
}

// A link whose target could lead outside the stage is refused before it is made.
Result<void, AsrError> check_links(archive_entry* entry, const stdfs::path& stage,
                                   const stdfs::path& relative, const char* name) {
  const auto refuse = [&] { return fail(outward_link(name)); };
  // A hard link names its target from the archive's root, unlike a symbolic link, so it is cleaned
  // like an entry name. It is then made absolute, since the disk writer would otherwise look for
  // it from the working directory.
  if (const char* hard = libarchive().entry_hardlink(entry)) {
    const auto target = stage_relative(hard);
    if (!target || !reached_directly(stage, *target)) return refuse();
    libarchive().entry_set_hardlink(entry, (stage / *target).c_str());
  }
  // A symbolic link is read from its own folder: for "a/b/l", the target "../../x" lands on "x"
  // and passes, while "../../../x" is refused. The stored target is left as it is.
  if (libarchive().entry_filetype(entry) == AE_IFLNK) {
    const char* target = libarchive().entry_symlink(entry);
    if (target == nullptr || stdfs::path(target).is_absolute() ||
        !lexically_inside(relative.parent_path() / target))
      return refuse();
  }
  return {};
}

bool wanted_type(archive_entry* entry) {
  // A hard-link entry may carry no file type, so it is recognised by its target instead.
  const auto type = libarchive().entry_filetype(entry);
  return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK ||
         libarchive().entry_hardlink(entry);
}

Result<void, AsrError> write_entry(archive* in, archive* disk, archive_entry* entry) {
  // libarchive's failure codes lie below ARCHIVE_WARN, so a warning lets the entry go on.
  if (libarchive().write_header(disk, entry) < ARCHIVE_WARN) return fail(archive_io(disk));
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    // `block` points into the reader's own buffer and is good only until the next read; `offset`
    // keeps the holes of sparse files.
    const int r = libarchive().read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(archive_io(in));
    if (libarchive().write_data_block(disk, block, size, offset) < ARCHIVE_WARN)
      return fail(archive_io(disk));
  }
  if (libarchive().write_finish_entry(disk) < ARCHIVE_WARN) return fail(archive_io(disk));
  return {};
}

// Links made from names that each looked inward may still chain outward ("a" -> ".", then
// "b" -> "a/.."): every link is resolved once all are in place.
Result<void, AsrError> check_made_links(const stdfs::path& stage) {
  std::error_code ec;
  // The iterator does not descend through directory links, so a link to a parent folder cannot
  // make the walk endless.
  for (auto it = stdfs::recursive_directory_iterator(stage, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    // With stage "/s" and "a" -> ".", the link "b" -> "a/.." resolves to "/", which is ".."
    // relative to the stage, and is refused. A link that cannot be resolved, such as a loop, is
    // refused too.
    const stdfs::path real = stdfs::weakly_canonical(it->path(), ec);
    const stdfs::path inside = real.lexically_relative(stage);
    if (ec || inside.empty() || !lexically_inside(inside))
      return fail(outward_link(display_text(it->path().lexically_relative(stage))));
  }
  if (ec) return fail(AsrError::io_error(ec));
  return {};
}

Result<void, AsrError> unpack_entries(archive* in, archive* disk, const stdfs::path& stage) {
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = libarchive().read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail(archive_io(in));
    const char* name = libarchive().entry_pathname(entry);
    const auto relative = stage_relative(name);
    // Skipping needs no extra call, because reading the next header passes over the unread data.
    if (!relative || !wanted_type(entry)) continue;
    // An entry is never written through a link the archive made, wherever the link leads.
    if (relative->has_parent_path() && !reached_directly(stage, relative->parent_path()))
      return fail(outward_link(name));
    if (auto ok = check_links(entry, stage, *relative, name); !ok) return ok;
    // The checks above use the relative name; the writer gets the absolute one so that nothing
    // depends on the working directory.
    libarchive().entry_set_pathname(entry, (stage / *relative).c_str());
    if (auto ok = write_entry(in, disk, entry); !ok) return ok;
  }
}

}  // namespace

Result<void, AsrError> extract_zip_member(std::string_view bytes, std::string_view name,
                                          const stdfs::path& out) {
  if (const auto& loaded = load_libarchive(); !loaded)
    return fail(AsrError::model_download(loaded.error()));
  ArchivePtr a(libarchive().read_new(), libarchive().read_free);
  libarchive().read_support_format_zip(a.get());
  if (libarchive().read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(AsrError::model_download(reader_text(a.get())));
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = libarchive().read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF)
      return fail(AsrError::model_download(fmt::format("{} not found in the archive", name)));
    if (r < ARCHIVE_WARN) return fail(AsrError::model_download(reader_text(a.get())));
    const char* path = libarchive().entry_pathname(entry);
    // Names must match byte for byte and the first match wins. `entry` stays valid only until the
    // next header is read, so the copy follows directly.
    if (path != nullptr && name == path) break;
  }
  // Opened only once the member is found, so a missing name leaves an existing `out` untouched.
  // O_NOFOLLOW makes the open fail when `out` itself is a symbolic link.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(os_io(errno));
  auto copied = copy_member(a.get(), entry, name, fd);
  // The descriptor is closed in either case, but a close error is reported only when the copy
  // succeeded, so the earlier failure is not hidden.
  if (::close(fd) != 0 && copied) return fail(os_io(errno));
  return copied;
}

Result<void, AsrError> unpack_tar_bz2(const stdfs::path& archive_path, const stdfs::path& stage) {
  if (const auto& loaded = load_libarchive(); !loaded)
    return fail(AsrError::model_download(loaded.error()));
  std::error_code ec;
  // Link checks compare resolved paths with this root, so it must be free of links itself; a
  // missing stage fails here.
  const stdfs::path root = stdfs::canonical(stage, ec);
  if (ec) return fail(AsrError::io_error(ec));
  ArchivePtr in(libarchive().read_new(), libarchive().read_free);
  libarchive().read_support_filter_bzip2(in.get());
  libarchive().read_support_format_tar(in.get());
  if (libarchive().read_open_filename(in.get(), archive_path.c_str(), 8192) != ARCHIVE_OK)
    return fail(archive_io(in.get()));
  ArchivePtr disk(libarchive().write_disk_new(), libarchive().write_free);
  // Names are already rewritten below the stage; these refusals are a second line.
  libarchive().write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_TIME |
                                                      ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                      ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  auto unpacked = unpack_entries(in.get(), disk.get(), root);
  // Closing finishes work the writer put off, such as folder times, and is called by hand because
  // the deleter drops its result. An unpacking failure takes precedence over one from closing.
  if (libarchive().write_close(disk.get()) < ARCHIVE_WARN && unpacked)
    return fail(archive_io(disk.get()));
  if (!unpacked) return unpacked;
  return check_made_links(root);
}

}  // namespace kestrival::asr
