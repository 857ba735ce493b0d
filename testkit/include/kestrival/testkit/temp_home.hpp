// Temporary folders for tests: a plain TempDir, and a TempHome that points HOME, the XDG folders
// and TMPDIR into one for the scope of a test.
#pragma once

#include <filesystem>

#include "kestrival/testkit/env.hpp"

namespace kestrival::testkit {

// A fresh, empty directory (mode 0700) under $TMPDIR (or /tmp), removed with its content when the
// object goes. Creation failure throws std::filesystem::filesystem_error.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative, for brevity in tests.
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

// A temporary home: HOME is the directory itself, XDG_CONFIG_HOME is `.config`, XDG_DATA_HOME
// `.local/share`, XDG_CACHE_HOME `.cache` and TMPDIR `tmp` inside it (all created). The previous
// values come back and the directory is removed when the object goes. Changing the environment
// is not thread-safe: create it while no other thread of the test reads the environment.
class TempHome {
 public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path config_dir() const { return home() / ".config"; }
  std::filesystem::path data_dir() const { return home() / ".local" / "share"; }
  std::filesystem::path cache_dir() const { return home() / ".cache"; }
  std::filesystem::path tmp_dir() const { return home() / "tmp"; }

 private:
  // Declared first so that the environment is restored before the directory is removed.
  TempDir dir_;
  ScopedEnv env_;
};

// The working folder (fs::ScratchDir) a process made in `parent` and left behind when it died,
// holding a file "partial". Made by a forked child that ends without cleaning up, as a killed
// install does; empty when the child could not make it.
std::filesystem::path abandoned_scratch_dir(const std::filesystem::path& parent);

}  // namespace kestrival::testkit
