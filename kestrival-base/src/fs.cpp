#include "kestrival/base/fs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrival::fs {

namespace stdfs = std::filesystem;

FsError os_error(int os_code) {
  return FsError{FsError::Kind::Os, os_code, 0, {}};
}

std::string display(const FsError& error) {
  switch (error.kind) {
    case FsError::Kind::Os:
      return fmt::format("{} (os error {})", std::generic_category().message(error.os_code),
                         error.os_code);
    case FsError::Kind::NotRegularFile:
      return "not a regular file";
    case FsError::Kind::TooLarge:
      return fmt::format("file is larger than {} bytes", error.limit);
    case FsError::Kind::UnsafeName:
      return fmt::format("unsafe path name \"{}\"", error.name);
    case FsError::Kind::NoHome:
      return "no home directory";
  }
  std::abort();
}

namespace {

// Closes on scope exit unless released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the close's own failure (a delayed write error on some file systems).
  [[nodiscard]] int close_now() {
    int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::atomic<std::uint64_t> atomic_tmp_counter{0};

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

// Fills the open temporary file, syncs and closes it; an errno on failure.
int fill_and_close(FdGuard& file, std::span<const std::uint8_t> bytes) {
  if (int err = write_all(file.get(), bytes)) return err;
  while (::fdatasync(file.get()) != 0) {
    if (errno != EINTR) return errno;
  }
  return file.close_now();
}

// Creates a new temporary file beside `target` and names it in `tmp`; -1 with errno on failure.
// O_EXCL never opens what already has the name (a link planted there is not followed, a file
// left by an earlier process with the same pid is not taken over); such a name is skipped.
int create_temp(const stdfs::path& target, bool owner_only, stdfs::path& tmp) {
  constexpr int kNamesTried = 16;
  for (int tried = 0; tried < kNamesTried; ++tried) {
    tmp = unique_tmp_path(target);
    // Owner-only files are born 0600, so no other user can open them between creation and chmod.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

Result<void, FsError> write_through_temp(const stdfs::path& target,
                                         std::span<const std::uint8_t> bytes, bool owner_only) {
  stdfs::path tmp;
  FdGuard file(create_temp(target, owner_only, tmp));
  if (file.get() < 0) return fail(os_error(errno));
  // The umask may have narrowed the creation mode; a failure here leaves the file narrower only.
  if (owner_only) (void)::fchmod(file.get(), 0600);
  int err = fill_and_close(file, bytes);
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  }
  return {};
}

}  // namespace

namespace {

// When process `pid` ("self" too) started, in clock ticks since boot (the 22nd field of its
// /proc stat line, after the name in parentheses, which may hold anything); none when unknown.
std::optional<std::string> start_time_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  for (int n = 3; n <= 22 && fields >> field; ++n)
    if (n == 22) return field;
  return std::nullopt;
}

// What tells this run's temporaries from those of an earlier process that had the same id (in a
// PID namespace the client is process 1 at every start): its start time, or a random number
// where /proc cannot say.
const std::string& run_token() {
  static const std::string token = [] {
    auto started = start_time_of("self");
    if (started && !started->empty() &&
        started->find_first_not_of("0123456789") == std::string::npos)
      return *started;
    std::random_device random;
    return std::to_string((std::uint64_t{random()} << 32) | random());
  }();
  return token;
}

}  // namespace

stdfs::path unique_tmp_path(const stdfs::path& target) {
  std::uint64_t counter = atomic_tmp_counter.fetch_add(1);
  std::string name = target.filename().native();
  if (name.empty() || name == "." || name == "..") name = "file";
  name += fmt::format(".tmp.{}.{}.{}", ::getpid(), run_token(), counter);
  return target.parent_path() / name;
}

namespace {

bool is_decimal(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The program a process runs, as its /proc entry names it ("" when that cannot be read).
std::string program_of(const std::string& pid) {
  std::error_code ec;
  std::string exe = stdfs::read_symlink("/proc/" + pid + "/exe", ec).native();
  constexpr std::string_view kReplaced = " (deleted)";  // the binary was updated under it
  if (exe.ends_with(kReplaced)) exe.resize(exe.size() - kReplaced.size());
  return exe;
}

// Whether `pid` may be another client writing beside this one: a live process running this
// program (a process of this user's whose program cannot be read is none of ours), which started
// at `started` when the name says. A client that runs without the single-instance lock (an older
// one, or one whose configuration folder's lock cannot be taken) must never lose a save under way.
bool may_be_running_client(const std::string& pid, std::optional<std::string_view> started) {
  const long number = std::strtol(pid.c_str(), nullptr, 10);
  if (number <= 0 || (::kill(static_cast<pid_t>(number), 0) != 0 && errno == ESRCH)) return false;
  if (started && start_time_of(pid) != *started) return false;
  const std::string program = program_of(pid);
  return !program.empty() && program == program_of("self");
}

// Splits "a.b" or "a.b.c" of decimal parts; none for anything else.
std::optional<std::vector<std::string_view>> decimal_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const auto dot = text.find('.', from);
    parts.push_back(text.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (!is_decimal(parts.back()) || parts.size() > 3) return std::nullopt;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (parts.size() < 2) return std::nullopt;
  return parts;
}

// The target's name of a temporary file named as unique_tmp_path names them
// ("<target>.tmp.<pid>.<start>.<counter>", or the older "<target>.tmp.<pid>.<counter>") by
// another process than this one, or by an earlier one with this one's id; none for any other
// name. This process writes only the newer form, so an older one with its id is an earlier run's.
std::optional<std::string_view> foreign_temp_target(std::string_view name) {
  constexpr std::string_view kMark = ".tmp.";
  const auto mark = name.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const auto parts = decimal_parts(name.substr(mark + kMark.size()));
  if (!parts) return std::nullopt;
  const std::string pid((*parts)[0]);
  std::optional<std::string_view> started;
  if (parts->size() == 3) started = (*parts)[1];
  if (pid == std::to_string(::getpid())) {
    if (started == run_token()) return std::nullopt;
  } else if (may_be_running_client(pid, started)) {
    return std::nullopt;
  }
  return name.substr(0, mark);
}

bool is_own_regular_file(const stdfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

void remove_foreign_temps(const stdfs::path& folder,
                          const std::function<bool(std::string_view target)>& written_here) {
  std::error_code ec;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const stdfs::path& path = it->path();
    const std::string name = path.filename().native();
    const auto target = foreign_temp_target(name);
    if (target && written_here(*target) && is_own_regular_file(path)) {
      (void)::unlink(path.c_str());
    }
  }
}

Result<void, FsError> write_atomic(const stdfs::path& target, std::span<const std::uint8_t> bytes) {
  return write_through_temp(target, bytes, false);
}

Result<void, FsError> write_atomic(const stdfs::path& target, std::string_view text) {
  return write_atomic(target,
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void, FsError> write_atomic_private(const stdfs::path& target,
                                           std::span<const std::uint8_t> bytes) {
  return write_through_temp(target, bytes, true);
}

Result<void, FsError> write_atomic_private(const stdfs::path& target, std::string_view text) {
  return write_atomic_private(
      target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<RegularFile, FsError> open_regular(const stdfs::path& path) {
  // Non-blocking, so opening a FIFO without a writer returns instead of hanging.
  FdGuard file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(FsError{FsError::Kind::NotRegularFile, 0, 0, {}});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return RegularFile(file.release(), size);
}

namespace {

template <class Buffer>
Result<Buffer, FsError> read_bounded(const stdfs::path& path, std::uint64_t max_bytes) {
  auto file = open_regular(path);
  if (!file) return fail(std::move(file.error()));
  FsError too_large{FsError::Kind::TooLarge, 0, max_bytes, {}};
  if (file->size_at_open() > max_bytes) return fail(too_large);

  // One byte past the limit is enough to notice a file that grew.
  const std::uint64_t read_cap = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  Buffer out;
  out.resize(static_cast<std::size_t>(file->size_at_open()) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      if (filled > max_bytes) return fail(too_large);
      out.resize(std::min<std::uint64_t>(read_cap, out.size() * 2 + 4096));
    }
    ssize_t n = ::read(file->fd(), out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_bytes) return fail(too_large);
  out.resize(filled);
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>, FsError> read_file_bounded(const stdfs::path& path,
                                                             std::uint64_t max_bytes) {
  return read_bounded<std::vector<std::uint8_t>>(path, max_bytes);
}

Result<std::string, FsError> read_text_file_bounded(const stdfs::path& path,
                                                    std::uint64_t max_bytes) {
  return read_bounded<std::string>(path, max_bytes);
}

Result<void, FsError> create_dir_all(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec.value()));
  return {};
}

Result<void, FsError> create_dir_all_owner_only(const stdfs::path& dir) {
  stdfs::path prefix;
  for (const stdfs::path& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error(ENOTDIR));
  return {};
}

Result<void, FsError> create_private_dir(const stdfs::path& dir) {
  if (auto made = create_dir_all_owner_only(dir); !made) return made;
  FdGuard folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return fail(os_error(errno));
  if (st.st_uid != ::geteuid()) return fail(os_error(EPERM));
  if ((st.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) {
    return fail(os_error(errno));
  }
  return {};
}

namespace {

std::optional<stdfs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return stdfs::path(home);
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return stdfs::path(found->pw_dir);
}

Result<stdfs::path, FsError> app_dir(const char* xdg_var, const stdfs::path& home_relative) {
  const char* xdg = std::getenv(xdg_var);
  if (xdg != nullptr && stdfs::path(xdg).is_absolute()) return stdfs::path(xdg) / app_folder_name;
  std::optional<stdfs::path> home = home_dir();
  if (!home) return fail(FsError{FsError::Kind::NoHome, 0, 0, {}});
  return *home / home_relative / app_folder_name;
}

}  // namespace

Result<stdfs::path, FsError> config_dir() {
  return app_dir("XDG_CONFIG_HOME", ".config");
}

Result<stdfs::path, FsError> data_dir() {
  return app_dir("XDG_DATA_HOME", ".local/share");
}

Result<stdfs::path, FsError> join_safe(const stdfs::path& base, std::string_view name) {
  FsError unsafe{FsError::Kind::UnsafeName, 0, 0, std::string(name)};
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) {
    return fail(unsafe);
  }
  stdfs::path joined = base;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return fail(unsafe);
    joined /= stdfs::path(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return joined;
}

}  // namespace kestrival::fs
