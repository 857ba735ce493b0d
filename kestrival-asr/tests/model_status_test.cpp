// The model check, the interpreter search and the file-only model status.
#include "kestrival/asr/model_status.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kestrival/asr/runtime.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::asr {
namespace {

namespace stdfs = std::filesystem;

// Makes the parent folders as well, so tests can name deep paths directly. One byte is enough, as
// the checks look at the file's presence and kind, not its content.
void touch(const stdfs::path& path) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// A temporary home (so no installed runtime is seen) and a working directory of its own.
class ProbeTest : public ::testing::Test {
 protected:
  // The old working directory is saved before the change; the tests then use paths relative to
  // work().
  ProbeTest() : previous_cwd_(stdfs::current_path()) {
    stdfs::create_directories(work());
    stdfs::current_path(work());
  }
  // Runs before `home_` is destroyed, so the process has left the temporary home by then.
  ~ProbeTest() override { stdfs::current_path(previous_cwd_); }

  stdfs::path work() const { return home_.home() / "work"; }
  // Creates what counts as an installed runtime: the `installed` marker and the interpreter.
  void install_runtime() {
    const stdfs::path dir = *runtime::runtime_dir();
    touch(dir / "installed");
    touch(runtime::python_in(dir));
  }

  testkit::TempHome home_;
  stdfs::path previous_cwd_;
};

TEST_F(ProbeTest, ModelNeedsBothFilesAsRegularFiles) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    std::vector<const char*> dirs;
    bool installed;
  };
  // A folder named `tokens.txt` must not count, so a check for mere existence would fail the
  // fourth case.
  const Case cases[] = {
      {"both files", {"model.int8.onnx", "tokens.txt"}, {}, true},
      {"model only", {"model.int8.onnx"}, {}, false},
      {"tokens only", {"tokens.txt"}, {}, false},
      {"tokens is a folder", {"model.int8.onnx"}, {"tokens.txt"}, false},
      {"empty folder", {}, {}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A numbered folder for each case keeps files of an earlier one from counting.
    const stdfs::path dir = work() / std::to_string(n++);
    stdfs::create_directories(dir);
    for (const char* file : c.files)
      touch(dir / file);
    for (const char* sub : c.dirs)
      stdfs::create_directories(dir / sub);
    EXPECT_EQ(is_sensevoice_installed(dir), c.installed);
  }
  EXPECT_FALSE(is_sensevoice_installed(work() / "absent"));
}

TEST_F(ProbeTest, ConfiguredInterpreterWinsWhenItIsAFile) {
  const stdfs::path mine = work() / "bin/python";
  touch(mine);
  install_runtime();
  EXPECT_EQ(detect_worker_python(mine, false), mine);
  EXPECT_EQ(detect_worker_python(work() / "missing", false), runtime::installed_python());
  // Creating `bin/python` made `bin` a folder; it exists but is no file, so the installed runtime
  // is used, just as for a missing path or none.
  EXPECT_EQ(detect_worker_python(work() / "bin", false), runtime::installed_python());
  EXPECT_EQ(detect_worker_python(std::nullopt, false), runtime::installed_python());
}

TEST_F(ProbeTest, DevelopmentCheckoutIsSearchedOnlyWhenAsked) {
  touch(work() / "firmware/mouse/.venv-audio/bin/python");
  // The result is the relative path as it was searched, so it holds only for the current working
  // directory.
  EXPECT_EQ(detect_worker_python(std::nullopt, true),
            stdfs::path("firmware/mouse/.venv-audio/bin/python"));
  EXPECT_EQ(detect_worker_python(work() / "missing", false), std::nullopt);
  EXPECT_EQ(detect_worker_python(std::nullopt, false), std::nullopt);
}

// Candidates are added from the lowest rank up, and each new one must win over those already
// there: the `Scripts` interpreter, then `bin`, then the installed runtime, which comes before a
// checkout even when the search is on.
TEST_F(ProbeTest, DevelopmentCandidatesInOrder) {
  touch(home_.home() / "firmware/mouse/.venv-audio/Scripts/python.exe");  // ../ of work()
  EXPECT_EQ(detect_worker_python(std::nullopt, true),
            stdfs::path("../firmware/mouse/.venv-audio/Scripts/python.exe"));
  touch(home_.home() / "firmware/mouse/.venv-audio/bin/python");
  EXPECT_EQ(detect_worker_python(std::nullopt, true),
            stdfs::path("../firmware/mouse/.venv-audio/bin/python"));
  install_runtime();
  EXPECT_EQ(detect_worker_python(std::nullopt, true), runtime::installed_python());
}

// Ties the constant to NDEBUG, so a build with assertions off must not look for a checkout.
TEST_F(ProbeTest, BuildsShippedSearchNoDevelopmentPaths) {
#ifdef NDEBUG
  EXPECT_FALSE(kSearchDevPaths);
#else
  EXPECT_TRUE(kSearchDevPaths);
#endif
}

TEST_F(ProbeTest, StatusFromFileChecks) {
  AsrConfig config = AsrConfig::default_with_dirs(work() / "模型", std::nullopt);
  // The development checkout is only seen by builds that search for it.
  EXPECT_EQ(inspect_model_status(config),
            (ModelStatus{false, (work() / "模型").string(), false, "请安装离线语音环境"}));
  touch(work() / "模型/model.int8.onnx");
  touch(work() / "模型/tokens.txt");
  // With the model files and an interpreter in place, only `installed` and the hint change.
  // `runtime_available` stays false, because files alone do not prove that the model loads.
  install_runtime();
  EXPECT_EQ(inspect_model_status(config),
            (ModelStatus{true, (work() / "模型").string(), false, "等待本地模型加载验证"}));
}

TEST(ModelStatus, WrittenCompactly) {
  const ModelStatus status{true, "/m/模型", false, "等待本地模型加载验证"};
  EXPECT_EQ(json::to_text(status),
            R"({"installed":true,"model_dir":"/m/模型","runtime_available":false,)"
            R"("runtime_hint":"等待本地模型加载验证"})");
}

TEST(ModelStatus, ModelFolderThatIsNotUtf8IsShownLossily) {
  AsrConfig config = AsrConfig::default_with_dirs(std::string("/m\xff"), std::nullopt);
  // The status replaces the bad byte with U+FFFD, as it is only shown; writing settings with such
  // a path is refused instead.
  EXPECT_EQ(inspect_model_status(config).model_dir, "/m\uFFFD");
}

}  // namespace
}  // namespace kestrival::asr
