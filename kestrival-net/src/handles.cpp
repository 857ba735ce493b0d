/*
 * Creates, lends and frees the libcurl handles of a client. A request takes a pair from
 * HandlePool, which makes a new one only when none is idle, and gives it back reset for the next
 * request. SharedCache is one share handle used by all the client's transfers, with its own
 * mutexes behind libcurl's lock callbacks.
 */
#include "handles.hpp"

#include <utility>

#include "reasons.hpp"

namespace kestrival::net::detail {
namespace {

Error build_error(Reason reason) {
  return Error{Error::Kind::Build, "", reason_text(reason), 0, 0};
}

}  // namespace

Result<std::unique_ptr<Handles>, Error> Handles::create() {
  CURLM* multi = libcurl().multi_init();
  CURL* easy = libcurl().easy_init();
  // Either handle may be the one that failed; libcurl's cleanup functions accept null, so both are
  // called without a test.
  if (multi == nullptr || easy == nullptr) {
    libcurl().easy_cleanup(easy);
    libcurl().multi_cleanup(multi);
    return fail(build_error(Reason::NoTransferHandle));
  }
  return std::unique_ptr<Handles>(new Handles(multi, easy));
}

Handles::~Handles() {
  libcurl().easy_cleanup(easy_);
  libcurl().multi_cleanup(multi_);
}

Result<std::unique_ptr<SharedCache>, Error> SharedCache::create() {
  // Owned from the start, so each failing return below frees the share handle through the
  // destructor. The object's address also stays fixed on the heap, which CURLSHOPT_USERDATA relies
  // on.
  std::unique_ptr<SharedCache> cache(new SharedCache());
  cache->share_ = libcurl().share_init();
  if (cache->share_ == nullptr) return fail(build_error(Reason::NoShareHandle));
  // Connections are not shared across threads (libcurl does not support that); each pooled
  // multi handle keeps its own.
  const bool set =
      libcurl().share_setopt(cache->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
      libcurl().share_setopt(cache->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) ==
          CURLSHE_OK &&
      libcurl().share_setopt(cache->share_, CURLSHOPT_LOCKFUNC, &SharedCache::lock) == CURLSHE_OK &&
      libcurl().share_setopt(cache->share_, CURLSHOPT_UNLOCKFUNC, &SharedCache::unlock) ==
          CURLSHE_OK &&
      libcurl().share_setopt(cache->share_, CURLSHOPT_USERDATA, cache.get()) == CURLSHE_OK;
  if (!set) return fail(build_error(Reason::NoSharedCaches));
  return cache;
}

SharedCache::~SharedCache() {
  libcurl().share_cleanup(share_);
}

// There is one mutex for each kind of shared data, so a DNS lookup does not wait for a thread
// using the TLS sessions.
void SharedCache::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<SharedCache*>(self)->mutexes_[data].lock();
}

void SharedCache::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<SharedCache*>(self)->mutexes_[data].unlock();
}

Result<std::unique_ptr<Handles>, Error> HandlePool::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto handles = std::move(idle_.back());
      idle_.pop_back();
      return handles;
    }
  }
  // Runs after the lock is released, so creating handles does not hold up other threads.
  return Handles::create();
}

void HandlePool::release(std::unique_ptr<Handles> handles) {
  // Keeps live connections and caches, forgets every option of the last request.
  libcurl().easy_reset(handles->easy());
  std::lock_guard lock(mutex_);
  // When five pairs come back with none idle, four are kept and the fifth is destroyed, closing
  // its connections.
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handles));
}

}  // namespace kestrival::net::detail
