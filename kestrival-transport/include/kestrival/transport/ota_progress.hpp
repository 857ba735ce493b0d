// OtaProgress: one stage of a firmware upload, for the front-end.
#pragma once

#include <cstdint>
#include <string>

#include "kestrival/base/json/write.hpp"
#include "kestrival/base/sync/unique_function.hpp"

namespace kestrival::transport {

// Stages of one upload, in order: "connecting" (2), "uploading" (5 to 85), "testing" (88),
// "rebooting" (92), "confirming" (92 to 99), "done" (100). The engine adds "failed",
// "pending_confirmation" and "rolled_back" after a failed upload.
struct OtaProgress {
  std::string stage;
  std::uint8_t percent = 0;
  std::string detail;

  friend bool operator==(const OtaProgress&, const OtaProgress&) = default;
};

// {"stage":"uploading","percent":39,"detail":"上传固件至 B 槽: 128/300 B"}
void write_json(json::Writer& w, const OtaProgress& progress);

// Called inline at each stage; must return at once (the upload waits for it).
using OtaProgressCallback = sync::UniqueFunction<void(OtaProgress)>;

}  // namespace kestrival::transport
