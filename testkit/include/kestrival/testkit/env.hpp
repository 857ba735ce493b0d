// Environment overrides for the scope of a test.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrival::testkit {

// Sets or removes environment variables and restores every one it touched (to its value before
// the first change, or to absent) when it goes, in reverse order. Changing the environment is not
// thread-safe: use it while no other thread of the test reads the environment.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& set(const std::string& name, const std::string& value);
  ScopedEnv& unset(const std::string& name);

 private:
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  void remember(const std::string& name);

  std::vector<Saved> saved_;
};

}  // namespace kestrival::testkit
