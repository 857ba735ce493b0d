/*
 * Gives tests temporary folders that go away with their object: TempDir makes one with a unique
 * name, and TempHome creates config, data, cache and temporary folders and sets HOME, the XDG
 * variables and TMPDIR to match. abandoned_scratch_dir() instead leaves a folder behind, as a
 * process that ended abruptly would.
 */
#include "kestrival/testkit/temp_home.hpp"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "kestrival/base/scratch_dir.hpp"

namespace kestrival::testkit {
namespace {

std::filesystem::path temp_root() {
  const char* tmpdir = std::getenv("TMPDIR");
  return (tmpdir && *tmpdir) ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (temp_root() / "kestrival-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::filesystem::filesystem_error("mkdtemp", pattern,
                                            std::error_code(errno, std::generic_category()));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

TempHome::TempHome() {
  for (const auto& dir : {config_dir(), data_dir(), cache_dir(), tmp_dir()}) {
    std::filesystem::create_directories(dir);
  }
  env_.set("HOME", home().string())
      .set("XDG_CONFIG_HOME", config_dir().string())
      .set("XDG_DATA_HOME", data_dir().string())
      .set("XDG_CACHE_HOME", cache_dir().string())
      .set("TMPDIR", tmp_dir().string());
}

std::filesystem::path abandoned_scratch_dir(const std::filesystem::path& parent) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    auto made = fs::ScratchDir::create(parent);
    if (made) {
      std::ofstream(made->path() / "partial") << "left behind";
      const std::string& name = made->path().native();
      (void)!::write(pipe_fds[1], name.data(), name.size());
    }
    ::_exit(0);  // no destructors: the folder stays
  }
  ::close(pipe_fds[1]);
  std::string name(4096, '\0');
  // If the child made no folder, this returns 0, because the parent has closed its own write end
  // and the child's closes when it exits; with a writer left open it would block. The result is
  // then an empty path, as when pipe or fork fails.
  const ssize_t n = child > 0 ? ::read(pipe_fds[0], name.data(), name.size()) : -1;
  ::close(pipe_fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  name.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return name;
}

}  // namespace kestrival::testkit
