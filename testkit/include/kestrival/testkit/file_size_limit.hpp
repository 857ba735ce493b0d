// A per-process cap on the size of written files, so that a test can make a file write fail.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace kestrival::testkit {

// While it lives, no regular file written by this process grows beyond `bytes`: a write past
// the cap fails with EFBIG (the SIGXFSZ that would end the process is ignored meanwhile).
// Sockets and pipes are not affected. It holds for every thread of the process, so keep it to
// the few calls that must fail.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved_;
    tight.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &tight);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*handler_)(int) = SIG_DFL;
};

}  // namespace kestrival::testkit
