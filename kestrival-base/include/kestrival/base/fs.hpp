// File-system helpers: atomic whole-file writes, bounded reads of regular files, owner-only
// folders, the application's per-user folders, and joins of user-supplied names.
//
// All functions block on the file system and may run on any thread at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/result.hpp"

namespace kestrival::fs {

struct FsError {
  enum class Kind {
    Os,              // a failing system call; `os_code` holds its errno
    NotRegularFile,  // a FIFO, device, socket or folder where a file's contents were wanted
    TooLarge,        // a file longer than `limit` bytes
    UnsafeName,      // a user-supplied name that is absolute, empty or has "." or ".."
    NoHome,          // no home folder: $HOME unset and no password entry
  };
  Kind kind = Kind::Os;
  int os_code = 0;
  std::uint64_t limit = 0;
  std::string name;

  friend bool operator==(const FsError&, const FsError&) = default;
};

[[nodiscard]] FsError os_error(int os_code);

// Os: the system's text and number, "Permission denied (os error 13)". The other kinds:
// "not a regular file", "file is larger than {limit} bytes", "unsafe path name \"{name}\"",
// "no home directory".
[[nodiscard]] std::string display(const FsError& error);

// A fresh temporary path beside `target`: its file name (or "file" when it has none) followed by
// ".tmp.", the process id, the process's start time (clock ticks since boot; a random number
// where it cannot be read) and a process-wide counter, all decimal and "."-separated. No two
// calls of one process return the same path, nor those of an earlier process with the same id.
[[nodiscard]] std::filesystem::path unique_tmp_path(const std::filesystem::path& target);

// Removes what atomic writes (write_atomic, write_atomic_private, unique_tmp_path) of other
// processes left in `folder`: regular files of this user named "<target>.tmp.<pid>.<start>.
// <counter>" (decimal; earlier versions wrote "<target>.tmp.<pid>.<counter>") whose <target>
// `written_here` accepts, unless this process wrote them (its id and start time) or a live
// process running this program that started then does (another client, which runs beside this
// one where the single-instance lock cannot be taken; for the older names, any such process
// but this one). An earlier process with this one's id, or a live one of another program, is no
// writer of the folder: its leftover goes. Links, folders and other users' files stay; failures
// are ignored.
void remove_foreign_temps(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view target)>& written_here);

// Writes `bytes` as the whole new contents of `target`: through a temporary file beside it
// (unique_tmp_path; always a new file: a name already taken is skipped, never opened), a data
// sync, and a rename over the target, so that a reader sees the old or the new contents and never
// a part. The file gets the ordinary creation mode (0666 less the
// umask); the folder is not synced and no folder is created. On failure the temporary file is
// removed and the target is unchanged.
[[nodiscard]] Result<void, FsError> write_atomic(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> bytes);
[[nodiscard]] Result<void, FsError> write_atomic(const std::filesystem::path& target,
                                                 std::string_view text);

// As write_atomic, with the permission bits exactly 0600 whatever the umask. The temporary file
// is created owner-only, so the contents are never visible with wider bits.
[[nodiscard]] Result<void, FsError> write_atomic_private(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> bytes);
[[nodiscard]] Result<void, FsError> write_atomic_private(const std::filesystem::path& target,
                                                         std::string_view text);

// A regular file open for reading, closed when destroyed.
class RegularFile {
 public:
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  [[nodiscard]] int fd() const { return fd_; }
  // The length when it was opened, in bytes.
  [[nodiscard]] std::uint64_t size_at_open() const { return size_; }

 private:
  friend Result<RegularFile, FsError> open_regular(const std::filesystem::path& path);
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Opens `path` for reading (symbolic links followed) when it is a regular file. The open never
// waits, so a FIFO, device, socket or folder in its place (also behind a link) is refused
// (NotRegularFile) before anything is read from it; no terminal becomes the controlling one.
// Every file the client reads from its data folder is opened here.
[[nodiscard]] Result<RegularFile, FsError> open_regular(const std::filesystem::path& path);

// The whole contents of a regular file of at most `max_bytes` bytes (open_regular). A longer
// file, also one that grows while read, gives TooLarge.
[[nodiscard]] Result<std::vector<std::uint8_t>, FsError> read_file_bounded(
    const std::filesystem::path& path, std::uint64_t max_bytes);
[[nodiscard]] Result<std::string, FsError> read_text_file_bounded(const std::filesystem::path& path,
                                                                  std::uint64_t max_bytes);

// Creates `dir` and its missing ancestors with mode 0777 less the umask; an existing folder is
// fine.
[[nodiscard]] Result<void, FsError> create_dir_all(const std::filesystem::path& dir);

// Creates `dir` and its missing ancestors owner-only (0700, less the umask); folders that exist,
// also through symbolic links, are left as they are. ENOTDIR when `dir` is something else.
[[nodiscard]] Result<void, FsError> create_dir_all_owner_only(const std::filesystem::path& dir);

// Creates `dir` and its missing ancestors owner-only (0700). `dir` itself ends up 0700 also when
// it existed; it must be a real folder (not a symbolic link) owned by this user.
[[nodiscard]] Result<void, FsError> create_private_dir(const std::filesystem::path& dir);

// The application's folder under the per-user folders.
inline constexpr std::string_view app_folder_name = "kestrival";

// Per-user configuration folder: $XDG_CONFIG_HOME (when absolute) or $HOME/.config, joined with
// app_folder_name. NoHome when neither is known. Creates nothing.
[[nodiscard]] Result<std::filesystem::path, FsError> config_dir();
// Per-user data folder: $XDG_DATA_HOME (when absolute) or $HOME/.local/share, joined with
// app_folder_name. NoHome when neither is known. Creates nothing.
[[nodiscard]] Result<std::filesystem::path, FsError> data_dir();

// `base` joined with a user-supplied relative name of one or more "/"-separated components.
// UnsafeName for an empty name, an absolute one, an empty, "." or ".." component, or a NUL.
[[nodiscard]] Result<std::filesystem::path, FsError> join_safe(const std::filesystem::path& base,
                                                               std::string_view name);

}  // namespace kestrival::fs
