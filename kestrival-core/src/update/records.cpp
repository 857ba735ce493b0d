/*
 * Turns the firmware update records into JSON objects and reads the artifact record back. The
 * object writers share one pattern, a single chain of field calls between begin_object and
 * end_object, with each key spelled like its member. Phases are written as words through
 * phase_word, so the spellings here are what a reader of the JSON must match.
 */
#include "kestrival/core/update/records.hpp"

#include <cstdlib>

namespace kestrival::core::update {

// All four keys are required, so a partial artifact is refused instead of leaving an empty digest
// or URL for the download to use.
json::Status read_json(json::Input in, FirmwareArtifact& out) {
  return json::ObjectReader(in, "struct FirmwareArtifact")
      .required("filename", out.filename)
      .required("size", out.size)
      .required("sha256", out.sha256)
      .required("url", out.url)
      .finish();
}

// Writes the same four keys that the reader above requires; rename a key in both, or a written
// artifact no longer reads back.
void write_json(json::Writer& w, const FirmwareArtifact& artifact) {
  w.begin_object()
      .field("filename", artifact.filename)
      .field("size", artifact.size)
      .field("sha256", artifact.sha256)
      .field("url", artifact.url)
      .end_object();
}

void write_json(json::Writer& w, const FirmwareUpdateInfo& info) {
  w.begin_object()
      .field("product", info.product)
      .field("current_version", info.current_version)
      .field("update_available", info.update_available)
      .field("version", info.version)
      .field("force", info.force)
      .field("min_from_version", info.min_from_version)
      .field("blocked", info.blocked)
      .field("revoked_current", info.revoked_current)
      .field("notes", info.notes)
      .field("message", info.message)
      .field("artifact", info.artifact)
      .end_object();
}

// The returned view points at a string literal, so it stays valid for the whole run.
std::string_view phase_word(FirmwarePhase phase) {
  switch (phase) {
    case FirmwarePhase::Checking:
      return "checking";
    case FirmwarePhase::UpToDate:
      return "up_to_date";
    case FirmwarePhase::Available:
      return "available";
    case FirmwarePhase::Blocked:
      return "blocked";
    case FirmwarePhase::Downloading:
      return "downloading";
    case FirmwarePhase::Verifying:
      return "verifying";
    case FirmwarePhase::Applying:
      return "applying";
    case FirmwarePhase::Done:
      return "done";
    case FirmwarePhase::PendingConfirmation:
      return "pending_confirmation";
    case FirmwarePhase::RolledBack:
      return "rolled_back";
    case FirmwarePhase::Failed:
      return "failed";
    case FirmwarePhase::Error:
      return "error";
  }
  // Reached only by a value outside the cases above; with no default case, a compiler can warn
  // about a new phase left without a word.
  std::abort();
}

void write_json(json::Writer& w, FirmwarePhase phase) {
  w.string(phase_word(phase));
}

void write_json(json::Writer& w, const FirmwareUpdateStatus& status) {
  w.begin_object()
      .field("product", status.product)
      .field("phase", status.phase)
      .field("percent", status.percent)
      .field("detail", status.detail)
      .field("info", status.info)
      .end_object();
}

void write_json(json::Writer& w, const FirmwareUpdateOutcome& outcome) {
  w.begin_object()
      .field("product", outcome.product)
      .field("result", outcome.result)
      .field("detail", outcome.detail)
      .field("from_version", outcome.from_version)
      .field("to_version", outcome.to_version)
      .field("slots", outcome.slots)
      .end_object();
}

void write_json(json::Writer& w, const DeviceFirmwareVersions& versions) {
  w.begin_object().field("mouse_version", versions.mouse_version).end_object();
}

}  // namespace kestrival::core::update
