/*
 * Turns an AsrError into text for people, with a prefix that tells the kind of failure; a Message
 * goes out unchanged.
 */
#include "kestrival/asr/error.hpp"

#include <cstdlib>

#include "kestrival/base/fs.hpp"

namespace kestrival::asr {

std::string display(const AsrError& error) {
  switch (error.kind) {
    case AsrError::Kind::InvalidWav:
      return "invalid wav: " + error.text;
    case AsrError::Kind::Message:
      return error.text;
    case AsrError::Kind::Cloud:
      return "cloud ASR failed: " + error.text;
    case AsrError::Kind::ModelDownload:
      return "model download failed: " + error.text;
    case AsrError::Kind::Io:
      // A text takes precedence; the system's error code is described only when the text is empty.
      if (!error.text.empty()) return "io error: " + error.text;
      return "io error: " + fs::display(fs::os_error(error.io.value()));
  }
  std::abort();
}

}  // namespace kestrival::asr
