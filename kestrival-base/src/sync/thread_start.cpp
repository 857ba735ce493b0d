#include "kestrival/base/sync/thread_start.hpp"

#include <pthread.h>

namespace kestrival::sync {

namespace {
constexpr std::size_t kLinuxThreadNameBytes = 15;
}

std::string thread_name(std::string_view name) {
  if (name.size() <= kLinuxThreadNameBytes) return std::string(name);
  std::size_t cut = kLinuxThreadNameBytes;
  // Step back over continuation bytes (10xxxxxx) so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(name.substr(0, cut));
}

namespace detail {

void name_this_thread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace detail
}  // namespace kestrival::sync
