/*
 * Keeps a process-wide list of the names of live threads, to be read or waited on until it is
 * empty. A LiveThreadListing enters its name when built and removes it when destroyed, so one
 * captured by a thread's function keeps the name listed for as long as that function object
 * exists.
 */
#include "kestrival/base/sync/threads.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace kestrival::sync {
namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  // Entries are removed by id, because two threads may share a name.
  unsigned long long next_id = 0;
  std::vector<std::pair<unsigned long long, std::string>> live;
};

// Never destroyed: detached threads may still leave it while statics are torn down.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

}  // namespace

std::vector<std::string> live_threads() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  for (const auto& entry : r.live)
    names.push_back(entry.second);
  return names;
}

bool wait_no_live_threads(std::chrono::milliseconds limit) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // False means the limit passed with threads still listed.
  return r.changed.wait_for(lock, limit, [&] { return r.live.empty(); });
}

LiveThreadListing::LiveThreadListing(std::string name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  id_ = r.next_id++;
  r.live.emplace_back(id_, std::move(name));
}

LiveThreadListing::LiveThreadListing(LiveThreadListing&& other) noexcept : id_(other.id_) {
  // Without this the moved-from object's destructor would remove the entry while its new owner is
  // still alive.
  other.listed_ = false;
}

LiveThreadListing::~LiveThreadListing() {
  if (!listed_) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.live, [&](const auto& entry) { return entry.first == id_; });
  r.changed.notify_all();
}

}  // namespace kestrival::sync
