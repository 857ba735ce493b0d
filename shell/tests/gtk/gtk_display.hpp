// A private X server made this process's display, for the desktop host's windows, and a scratch
// data folder for the host. Where no server starts, `xvfb` is none and `why` says why: the test
// skips.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kestrival/base/scratch_dir.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::shell::testing_support {

struct GtkDisplay {
  explicit GtkDisplay(const std::string& screen = "320x240x24")
      : xvfb(testkit::Xvfb::start(why, testkit::kWaitLimit, screen)) {
    if (xvfb) ::setenv("DISPLAY", xvfb->display().c_str(), 1);
  }
  std::string why;
  std::unique_ptr<testkit::Xvfb> xvfb;
  Result<fs::ScratchDir, std::error_code> scratch =
      fs::ScratchDir::create(std::filesystem::temp_directory_path());
};

}  // namespace kestrival::shell::testing_support
