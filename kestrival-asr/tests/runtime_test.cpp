// Where the private runtime lives and when it counts as installed.
#include "kestrival/asr/runtime.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::asr::runtime {
namespace {

namespace stdfs = std::filesystem;

// Pins the paths that the runtime functions derive from the data folder, and the state on disk in
// which installed_python() returns an interpreter. Each scenario gets a fresh TempHome, so files
// left by one row can't make the next look installed.
TEST(Runtime, DirectoryIsInTheDataFolder) {
  testkit::TempHome home;
  EXPECT_EQ(runtime_dir(), home.data_dir() / "kestrival" / "asr-runtime-v1");
  EXPECT_FALSE(stdfs::exists(*runtime_dir()));
  EXPECT_EQ(python_in("/r"), stdfs::path("/r/env/bin/python"));
}

TEST(Runtime, InstalledNeedsTheMarkerAndTheInterpreter) {
  struct Case {
    const char* name;
    bool marker;
    bool python;
    bool python_is_dir;
    bool installed;
  };
  const Case cases[] = {
      {"neither", false, false, false, false},
      {"interpreter only", false, true, false, false},
      {"marker only", true, false, false, false},
      {"interpreter is a folder", true, false, true, false},
      {"both", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempHome home;
    const stdfs::path dir = *runtime_dir();
    // The folder is made for each row, because an ofstream doesn't create missing parents and
    // would fail silently.
    stdfs::create_directories(dir / "env/bin");
    if (c.marker) std::ofstream(dir / "installed") << "0.9.18";
    if (c.python) std::ofstream(python_in(dir)) << "#!";
    // A folder at the interpreter's path exists too, so a bare existence test would wrongly accept
    // this row.
    if (c.python_is_dir) stdfs::create_directories(python_in(dir));
    EXPECT_EQ(installed_python(),
              c.installed ? std::optional<stdfs::path>(python_in(dir)) : std::nullopt);
  }
}

}  // namespace
}  // namespace kestrival::asr::runtime
