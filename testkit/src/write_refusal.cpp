/*
 * Makes file writes fail for the calling process even when it is root, either by giving up the
 * capabilities that override file modes or by making a folder read-only in a private mount
 * namespace. Both act on the caller itself, and steps already taken stay in force when a later one
 * fails.
 */
#include "kestrival/testkit/write_refusal.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace kestrival::testkit {

namespace {

// Writes in a single call, because the kernel accepts an id map only as one write.
bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

}  // namespace

bool obey_file_modes() {
  constexpr int dropped[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : dropped) {
    // Out of the bounding set too: root's exec would grant them again from it.
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && ::geteuid() == 0) return false;
    // Each word holds 32 capabilities: CAP_DAC_OVERRIDE is 1, so it is bit 1 of word 0.
    const auto bit = 1U << (cap % 32);
    auto& word = data[cap / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

bool mount_read_only(const std::filesystem::path& folder) {
  if (::geteuid() != 0) {
    // Read before unshare(), after which unmapped ids would show as the overflow id.
    const auto uid = std::to_string(::geteuid());
    const auto gid = std::to_string(::getegid());
    // The new user namespace grants the rights to mount. Without privileges, gid_map can be
    // written only once setgroups is denied.
    if (::unshare(CLONE_NEWUSER) != 0 || !write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", uid + " " + uid + " 1\n") ||
        !write_file("/proc/self/gid_map", gid + " " + gid + " 1\n"))
      return false;
  }
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Nothing of this namespace's mounts may reach the rest of the system.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // Binding the folder onto itself makes it a mount of its own, which the remount can then turn
  // read-only without touching its surroundings.
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

}  // namespace kestrival::testkit
