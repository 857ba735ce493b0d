// Where a loaded configuration's recognition paths are pointed.
#include <gtest/gtest.h>

#include <fstream>

#include "kestrival/core/config.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::core::config {
namespace {

namespace stdfs = std::filesystem;

// One byte per file is enough here: these tests depend on the files being present, not on a model
// that loads.
void install_model(const stdfs::path& dir) {
  stdfs::create_directories(dir);
  std::ofstream(dir / "model.int8.onnx") << "m";
  std::ofstream(dir / "tokens.txt") << "t";
}

// Runs in a working directory of its own inside a temporary home.
class AsrPathsTest : public ::testing::Test {
 protected:
  AsrPathsTest() : previous_cwd_(stdfs::current_path()) {
    stdfs::create_directories(work());
    stdfs::current_path(work());
  }
  // The destructor body runs before home_ is destroyed, so the process has left the temporary tree
  // by then.
  ~AsrPathsTest() override { stdfs::current_path(previous_cwd_); }

  stdfs::path work() const { return home_.home() / "checkout" / "app"; }
  stdfs::path default_dir() const { return home_.home() / "data" / "models" / "sensevoice-int8"; }

  // Gives the resolver a configured folder and no interpreter, and returns the folder it settles
  // on.
  stdfs::path resolved(const stdfs::path& model_dir, bool search_dev_paths) const {
    asr::AsrConfig asr = asr::AsrConfig::default_with_dirs(model_dir, std::nullopt);
    resolve_local_asr_paths(asr, default_dir(), search_dev_paths);
    return asr.model_dir;
  }

  testkit::TempHome home_;
  stdfs::path previous_cwd_;
};

TEST_F(AsrPathsTest, DevelopmentModelFolderIsFoundOnlyWhenSearched) {
  const stdfs::path dev = work() / "firmware/mouse/models/sensevoice-int8";
  install_model(dev);
  EXPECT_EQ(resolved(default_dir(), true), dev);
  // The disk is the same as above, so the flag alone decides; the default folder is returned
  // although it holds no model.
  EXPECT_EQ(resolved(default_dir(), false), default_dir());
}

TEST_F(AsrPathsTest, ParentOfTheWorkingDirectoryIsACandidate) {
  // work() is <home>/checkout/app, so this model lies under <home>/checkout, one level above the
  // working directory.
  const stdfs::path dev = work().parent_path() / "firmware/mouse/models/sensevoice-int8";
  install_model(dev);
  EXPECT_EQ(resolved(default_dir(), true), dev);
}

TEST_F(AsrPathsTest, ManagedFoldersOnly) {
  // The one model on disk lies in the development folder, which separates rows that search for it
  // from rows that fall back to the default.
  install_model(work() / "firmware/mouse/models/sensevoice-int8");
  struct Case {
    const char* name;
    stdfs::path configured;
    bool search_dev_paths;
    stdfs::path expect;
  };
  // These two endings mark a folder as managed, so a stale one may be replaced. A folder that
  // merely ends in models/sensevoice-int8 is the user's own and stays, even without a model.
  const stdfs::path stale_dev = "/gone/firmware/mouse/models/sensevoice-int8";
  const stdfs::path stale_embedded = "/gone/embedded/firmware/models/sensevoice-int8";
  // The last three rows need lexical normalisation: std::filesystem compares paths by component,
  // so "a/" differs from "a" and "a/./b" from "a/b".
  const Case cases[] = {
      {"custom folder without the model", "/custom/models", true, "/custom/models"},
      {"folder named like the model elsewhere", "/x/models/sensevoice-int8", true,
       "/x/models/sensevoice-int8"},
      {"stale development folder, searched", stale_dev, true,
       work() / "firmware/mouse/models/sensevoice-int8"},
      {"stale development folder, not searched", stale_dev, false, default_dir()},
      {"stale embedded folder, not searched", stale_embedded, false, default_dir()},
      {"default folder with a trailing separator", default_dir().string() + "/", false,
       default_dir()},
      {"default folder with an inner dot",
       default_dir().parent_path() / "." / default_dir().filename(), false, default_dir()},
      {"development folder with an inner dot", "/gone/firmware/./mouse/models/sensevoice-int8",
       false, default_dir()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolved(c.configured, c.search_dev_paths), c.expect);
  }
}

TEST_F(AsrPathsTest, InstalledFolderStaysAndTheDefaultComesFirst) {
  install_model(work() / "firmware/mouse/models/sensevoice-int8");
  install_model(default_dir());
  // With a model in both places, the default folder wins over the development folder.
  EXPECT_EQ(resolved(default_dir(), true), default_dir());
  const stdfs::path other_dev = home_.home() / "other/firmware/mouse/models/sensevoice-int8";
  install_model(other_dev);
  // A configured development folder that holds the model is kept, even though the default is
  // installed too.
  EXPECT_EQ(resolved(other_dev, true), other_dev);
  stdfs::remove_all(other_dev);
  // Once its model is gone, the same setting moves to the default, not to the development folder
  // under work().
  EXPECT_EQ(resolved(other_dev, true), default_dir());
}

TEST_F(AsrPathsTest, StaleDevelopmentInterpreterIsCleared) {
  const stdfs::path existing = home_.home() / "venv/.venv-audio/bin/python";
  stdfs::create_directories(existing.parent_path());
  std::ofstream(existing) << "#!";
  struct Case {
    stdfs::path configured;
    std::optional<stdfs::path> expect;
  };
  // An interpreter is cleared when its path ends in .venv-audio/bin/python or
  // .venv-audio/Scripts/python.exe, a "." component aside, and the file is missing. A missing
  // interpreter elsewhere stays, as does a path that stops at the bin folder.
  const Case cases[] = {
      {"/gone/.venv-audio/bin/python", std::nullopt},
      {"/gone/.venv-audio/Scripts/python.exe", std::nullopt},
      {"/gone/.venv-audio/./bin/python", std::nullopt},
      {existing, existing},
      {"/gone/bin/python", stdfs::path("/gone/bin/python")},
      {home_.home() / "venv/.venv-audio/bin", home_.home() / "venv/.venv-audio/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    asr::AsrConfig asr = asr::AsrConfig::default_with_dirs("/custom", c.configured);
    resolve_local_asr_paths(asr, default_dir(), false);
    EXPECT_EQ(asr.worker_python, c.expect);
  }
}

}  // namespace
}  // namespace kestrival::core::config
