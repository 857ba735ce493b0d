// The disk as both sides of a paired benchmark find it: everything written so far on the
// folder's file system flushed before a timed side starts, so that no side's sync pays for what
// the other left in the page cache or the journal.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace kestrival::bench {

// Flushes the file system that holds `folder`; false when it could not.
inline bool settle_disk(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::syncfs(fd) == 0;
  ::close(fd);
  return flushed;
}

}  // namespace kestrival::bench
