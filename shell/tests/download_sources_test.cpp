// The download sources the environment gives: a URL only with its digest, a digest alone for
// the built-in URL, and one warning per refused variable.
#include "kestrival/shell/download_sources.hpp"

#include <gtest/gtest.h>

#include "kestrival/testkit/env.hpp"

namespace kestrival::shell {
namespace {

// A well-formed digest: 64 characters, all lower-case hexadecimal. The tests spoil it by one
// property at a time, with `digest + "0"` for a 65th digit and 64 capital `A`s for the wrong case.
const std::string digest(64, 'a');
// Each `Env` clears these first, so a value in the shell that runs the tests cannot reach a case.
// A variable that a new test sets belongs here too.
const char* const names[] = {"KESTRIVAL_MODEL_URL", "KESTRIVAL_MODEL_SHA256",
                             "KESTRIVAL_RUNTIME_FILES_URL", "KESTRIVAL_UV_WHEEL_SHA256",
                             "KESTRIVAL_DRIVER_SHA256"};

// The process environment for one test: the listed variables unset, then the given ones set. It
// must exist before `download_sources_from_environment()` is called, since that takes no
// arguments.
struct Env {
  Env(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const char* name : names)
      scoped.unset(name);
    // Setting comes after the clearing loop; the other way round, the values given would be wiped.
    for (const auto& [name, value] : values)
      scoped.set(name, value);
  }
  testkit::ScopedEnv scoped;
};

TEST(DownloadSources, UnsetLeavesTheBuiltInSources) {
  Env env({{"KESTRIVAL_MODEL_URL", ""}});
  const auto sources = download_sources_from_environment();
  EXPECT_EQ(sources.model.url, asr::ModelSource{}.url);
  EXPECT_EQ(sources.model.sha256, std::nullopt);
  EXPECT_EQ(sources.runtime.package_files, asr::runtime::RuntimeSources{}.package_files);
  EXPECT_EQ(sources.runtime.wheel_sha256, std::nullopt);
  // Unlike the model and wheel digests, which default to none, the driver's defaults to the one
  // built in.
  EXPECT_EQ(sources.driver.package_sha256, audio_driver::built_in_package_sha256());
  EXPECT_TRUE(sources.warnings.empty());
}

TEST(DownloadSources, AUrlIsTakenWithItsDigest) {
  Env env({{"KESTRIVAL_MODEL_URL", "http://127.0.0.1:9/m/model.tar.bz2"},
           {"KESTRIVAL_MODEL_SHA256", digest},
           {"KESTRIVAL_RUNTIME_FILES_URL", "http://127.0.0.1:9/files//"},
           {"KESTRIVAL_UV_WHEEL_SHA256", digest}});
  const auto sources = download_sources_from_environment();
  EXPECT_EQ(sources.model.url, "http://127.0.0.1:9/m/model.tar.bz2");
  EXPECT_EQ(sources.model.sha256, digest);
  // The slashes at the end are dropped: `/files//` is kept as `/files`.
  EXPECT_EQ(sources.runtime.package_files, "http://127.0.0.1:9/files");
  EXPECT_EQ(sources.runtime.wheel_sha256, digest);
  EXPECT_TRUE(sources.warnings.empty());
}

TEST(DownloadSources, AUrlWithoutAGoodDigestIsRefusedAndTheBuiltInOneStays) {
  Env env({{"KESTRIVAL_MODEL_URL", "http://127.0.0.1:9/m/model.tar.bz2"},
           {"KESTRIVAL_RUNTIME_FILES_URL", "http://127.0.0.1:9/files"},
           {"KESTRIVAL_UV_WHEEL_SHA256", std::string(64, 'A')}});
  const auto sources = download_sources_from_environment();
  EXPECT_EQ(sources.model.url, asr::ModelSource{}.url);
  EXPECT_EQ(sources.model.sha256, std::nullopt);
  EXPECT_EQ(sources.runtime.package_files, asr::runtime::RuntimeSources{}.package_files);
  EXPECT_EQ(sources.runtime.wheel_sha256, std::nullopt);
  // The vectors are compared whole, so the order of the warnings counts. The wheel digest is
  // refused first for its capitals; that leaves the runtime files URL without a digest, so it is
  // refused in turn and gets a warning of its own.
  EXPECT_EQ(sources.warnings,
            (std::vector<std::string>{
                "KESTRIVAL_MODEL_URL ignored: a download source needs its digest in "
                "KESTRIVAL_MODEL_SHA256",
                "KESTRIVAL_UV_WHEEL_SHA256 ignored: not 64 lower-case hexadecimal digits",
                "KESTRIVAL_RUNTIME_FILES_URL ignored: a download source needs its digest in "
                "KESTRIVAL_UV_WHEEL_SHA256"}));
}

TEST(DownloadSources, TheDriverDigestReplacesTheBuildsWhenWellFormed) {
  {
    // The inner block ends this `Env` before the second one below sets the same variable.
    Env env({{"KESTRIVAL_DRIVER_SHA256", digest}});
    const auto sources = download_sources_from_environment();
    EXPECT_EQ(sources.driver.package_sha256, digest);
    EXPECT_EQ(sources.driver.package_url, audio_driver::DriverSettings{}.package_url);
    EXPECT_TRUE(sources.warnings.empty());
  }
  Env env({{"KESTRIVAL_DRIVER_SHA256", digest + "0"}});
  const auto sources = download_sources_from_environment();
  EXPECT_EQ(sources.driver.package_sha256, audio_driver::built_in_package_sha256());
  EXPECT_EQ(sources.warnings, (std::vector<std::string>{"KESTRIVAL_DRIVER_SHA256 ignored: not 64 "
                                                        "lower-case hexadecimal digits"}));
}

TEST(DownloadSources, ADigestAloneChecksTheBuiltInUrl) {
  Env env({{"KESTRIVAL_MODEL_SHA256", digest}, {"KESTRIVAL_UV_WHEEL_SHA256", digest + "0"}});
  const auto sources = download_sources_from_environment();
  EXPECT_EQ(sources.model.url, asr::ModelSource{}.url);
  EXPECT_EQ(sources.model.sha256, digest);
  EXPECT_EQ(sources.runtime.wheel_sha256, std::nullopt);
  // The one warning is for the 65-digit wheel digest; the model digest is accepted without a URL
  // beside it.
  EXPECT_EQ(sources.warnings.size(), 1U);
}

}  // namespace
}  // namespace kestrival::shell
