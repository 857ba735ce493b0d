// OtaProgress: one stage of a firmware upload, for the front-end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrival/base/json/write.hpp"
#include "kestrival/base/sync/unique_function.hpp"

namespace kestrival::transport {

// Stages of one upload, in order, each with its percent: "connecting" (2), "uploading" (5 to
// 85), "testing" (88), "rebooting" (92), "confirming" (92 to 99), "done" (100). The engine adds
// "failed", "pending_confirmation" and "rolled_back" after a failed upload, below 100.
namespace ota_stage {
inline constexpr std::string_view kConnecting = "connecting";
inline constexpr std::string_view kUploading = "uploading";
inline constexpr std::string_view kTesting = "testing";
inline constexpr std::string_view kRebooting = "rebooting";
inline constexpr std::string_view kConfirming = "confirming";
inline constexpr std::string_view kDone = "done";
}  // namespace ota_stage

namespace ota_percent {
inline constexpr std::uint8_t kConnecting = 2;
inline constexpr std::uint8_t kUploadFirst = 5;
inline constexpr std::uint8_t kUploadLast = 85;
inline constexpr std::uint8_t kTesting = 88;
inline constexpr std::uint8_t kRebooting = 92;       // also where "confirming" starts
inline constexpr std::uint8_t kConfirmingLast = 99;  // the most any stage but "done" shows
inline constexpr std::uint8_t kDone = 100;
}  // namespace ota_percent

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
