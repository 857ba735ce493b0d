// The libcurl handles behind HttpClient: one shared DNS and TLS-session cache per client, and a
// pool of (multi, easy) pairs whose multi handle keeps the pair's live connections between
// requests.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/net/client.hpp"
#include "kestrival/net/error.hpp"
#include "kestrival/net/libcurl.hpp"

namespace kestrival::net::detail {

// One request at a time: the easy handle is always added to its own multi handle, which lets the
// transfer loop poll for a stopped Context.
class Handles {
 public:
  static Result<std::unique_ptr<Handles>, Error> create();
  ~Handles();
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }

 private:
  Handles(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  CURLM* multi_;
  CURL* easy_;
};

class SharedCache {
 public:
  static Result<std::unique_ptr<SharedCache>, Error> create();
  ~SharedCache();
  SharedCache(const SharedCache&) = delete;
  SharedCache& operator=(const SharedCache&) = delete;

  CURLSH* share() const { return share_; }

 private:
  SharedCache() = default;
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// Idle handle pairs; a few are kept so that later requests reuse their connections.
class HandlePool {
 public:
  Result<std::unique_ptr<Handles>, Error> acquire();
  void release(std::unique_ptr<Handles> handles);

 private:
  static constexpr std::size_t kMaxIdle = 4;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Handles>> idle_;
};

}  // namespace kestrival::net::detail
