#include "kestrival/testkit/temp_home.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace kestrival::testkit {
namespace {

std::filesystem::path temp_root() {
  const char* tmpdir = std::getenv("TMPDIR");
  return (tmpdir && *tmpdir) ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (temp_root() / "kestrival-test-XXXXXX").string();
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

}  // namespace kestrival::testkit
