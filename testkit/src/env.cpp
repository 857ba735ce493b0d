/*
 * Changes environment variables and puts the earlier values back on destruction. Both setters call
 * remember first, while the old value can still be read.
 */
#include "kestrival/testkit/env.hpp"

#include <algorithm>
#include <cstdlib>

namespace kestrival::testkit {

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->value) {
      ::setenv(it->name.c_str(), it->value->c_str(), 1);
    } else {
      ::unsetenv(it->name.c_str());
    }
  }
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
  return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
  return *this;
}

// Only the first change of a name records the value to restore.
void ScopedEnv::remember(const std::string& name) {
  const bool known = std::any_of(saved_.begin(), saved_.end(),
                                 [&](const Saved& saved) { return saved.name == name; });
  if (known) return;
  const char* current = std::getenv(name.c_str());
  // The value is copied because a later setenv may invalidate the pointer. An empty optional marks
  // a variable that was not set, which the destructor unsets again.
  saved_.push_back({name, current ? std::optional<std::string>(current) : std::nullopt});
}

}  // namespace kestrival::testkit
