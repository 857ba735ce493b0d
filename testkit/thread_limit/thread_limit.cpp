// A process out of threads, for the tests of a program: preloaded (LD_PRELOAD) into it, this
// lets the first KESTRIVAL_TEST_THREAD_STARTS thread starts (pthread_create) succeed and fails
// every later one with EAGAIN, as the kernel does under a process limit (RLIMIT_NPROC, which a
// test running as root cannot set). Without the variable every start succeeds. The preload is
// taken out of the environment at load, so the program's own children run as usual.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> starts_left{-1};  // -1: no limit

__attribute__((constructor)) void read_limit() {
  if (const char* text = std::getenv("KESTRIVAL_TEST_THREAD_STARTS")) {
    starts_left.store(std::strtol(text, nullptr, 10));
  }
  ::unsetenv("KESTRIVAL_TEST_THREAD_STARTS");
  ::unsetenv("LD_PRELOAD");
}

bool take_one() {
  long left = starts_left.load();
  for (;;) {
    if (left < 0) return true;
    if (left == 0) return false;
    if (starts_left.compare_exchange_weak(left, left - 1)) return true;
  }
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (!take_one()) return EAGAIN;
  return real(thread, attr, start, arg);
}
