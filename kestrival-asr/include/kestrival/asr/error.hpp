// The error of every fallible recognition operation, with its display texts.
#pragma once

#include <string>
#include <system_error>

namespace kestrival::asr {

struct AsrError {
  enum class Kind {
    InvalidWav,     // "invalid wav: {}"
    Message,        // "{}"
    Cloud,          // "cloud ASR failed: {}"
    ModelDownload,  // "model download failed: {}"
    Io,             // "io error: {}" with the operating system's description or `text`
  };

  Kind kind = Kind::Message;
  std::string text;    // every kind; Io: a description the system has none for, or empty
  std::error_code io;  // Io only

  static AsrError invalid_wav(std::string text) { return {Kind::InvalidWav, std::move(text), {}}; }
  static AsrError message(std::string text) { return {Kind::Message, std::move(text), {}}; }
  static AsrError cloud(std::string text) { return {Kind::Cloud, std::move(text), {}}; }
  static AsrError model_download(std::string text) {
    return {Kind::ModelDownload, std::move(text), {}};
  }
  static AsrError io_error(std::error_code code) { return {Kind::Io, {}, code}; }
  // An input/output failure the system did not report: an archive's entry refused on unpacking.
  static AsrError io_failure(std::string text) { return {Kind::Io, std::move(text), {}}; }

  bool operator==(const AsrError&) const = default;
};

std::string display(const AsrError& error);

}  // namespace kestrival::asr
