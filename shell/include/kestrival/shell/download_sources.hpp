// Where the local model installation downloads from, as the environment may replace it for a
// test that serves the downloads on a loopback address. Read once, when the client starts:
//
//   KESTRIVAL_MODEL_URL          the model archive (a .tar.bz2 holding the model folder)
//   KESTRIVAL_MODEL_SHA256       its SHA-256, 64 lower-case hexadecimal digits
//   KESTRIVAL_RUNTIME_FILES_URL  the host the pinned uv wheel is fetched from, as
//                                <url>/packages/py3/u/uv/uv-<version>-py3-none-<tag>.whl
//                                (trailing slashes of <url> dropped)
//   KESTRIVAL_UV_WHEEL_SHA256    that wheel's SHA-256
//   KESTRIVAL_DRIVER_SHA256      the virtual audio driver package's SHA-256
//
// A URL is taken only together with a valid digest: without one (or with a malformed one) it is
// refused with a warning and the built-in source stays, so no download is ever unpacked or run
// unchecked. A digest alone checks the built-in URL's download; each digest replaces the build
// setting of the same name. Empty values count as unset.
#pragma once

#include <string>
#include <vector>

#include "kestrival/asr/model_install.hpp"
#include "kestrival/asr/runtime.hpp"
#include "kestrival/shell/audio_driver.hpp"

namespace kestrival::shell {

struct DownloadSources {
  asr::ModelSource model;
  asr::runtime::RuntimeSources runtime;
  audio_driver::DriverSettings driver;
  // One text per refused variable, for the log.
  std::vector<std::string> warnings;
};

[[nodiscard]] DownloadSources download_sources_from_environment();

}  // namespace kestrival::shell
