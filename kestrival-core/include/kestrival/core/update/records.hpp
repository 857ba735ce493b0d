// The firmware records that the check and update flows hand to the front-end.
//
// JSON form (written): one object per record, keys in declaration order, every key always
// present, an absent value as null, compact layout. Only FirmwareArtifact is also read: from the
// update service's reply, with all four members required, unknown members skipped and a repeated
// member refused.
//
// Plain values: safe to copy and to use from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/json.hpp"
#include "kestrival/protocol/smp.hpp"

namespace kestrival::core::update {

// One downloadable firmware file, as the update service offers it.
struct FirmwareArtifact {
  std::string filename;  // as the service names it; clean it with safe_file_name before use
  std::uint64_t size = 0;
  std::string sha256;  // expected digest as hexadecimal text, compared ignoring case
  std::string url;     // fetched unchanged
  bool operator==(const FirmwareArtifact&) const = default;
};

[[nodiscard]] json::Status read_json(json::Input in, FirmwareArtifact& out);
void write_json(json::Writer& w, const FirmwareArtifact& artifact);

// The answer of a firmware check: what was checked, and the service's answer unchanged.
struct FirmwareUpdateInfo {
  std::string product;
  std::optional<std::string> current_version;  // none: the device's version could not be read
  bool update_available = false;
  std::optional<std::string> version;
  bool force = false;
  std::optional<std::string> min_from_version;
  bool blocked = false;
  bool revoked_current = false;
  std::string notes;
  std::string message;
  std::optional<FirmwareArtifact> artifact;
  bool operator==(const FirmwareUpdateInfo&) const = default;
};

void write_json(json::Writer& w, const FirmwareUpdateInfo& info);

// The steps of a firmware check or update, written as their words.
enum class FirmwarePhase {
  Checking,             // "checking"
  UpToDate,             // "up_to_date"
  Available,            // "available"
  Blocked,              // "blocked"
  Downloading,          // "downloading"
  Verifying,            // "verifying"
  Applying,             // "applying"
  Done,                 // "done"
  PendingConfirmation,  // "pending_confirmation"
  RolledBack,           // "rolled_back"
  Failed,               // "failed"
  Error,                // "error"
};

[[nodiscard]] std::string_view phase_word(FirmwarePhase phase);
void write_json(json::Writer& w, FirmwarePhase phase);

// One progress step of a flow, sent as an engine event.
struct FirmwareUpdateStatus {
  std::string product;
  FirmwarePhase phase = FirmwarePhase::Checking;
  std::uint8_t percent = 0;                // of the whole flow, 0 to 100
  std::string detail;                      // the caption the user sees
  std::optional<FirmwareUpdateInfo> info;  // on the steps that conclude a check
  bool operator==(const FirmwareUpdateStatus&) const = default;
};

void write_json(json::Writer& w, const FirmwareUpdateStatus& status);

// The answer of a cloud firmware update that succeeded.
struct FirmwareUpdateOutcome {
  std::string product;
  std::string result;  // "success"
  std::string detail;
  std::optional<std::string> from_version;
  std::optional<std::string> to_version;
  std::vector<protocol::smp::ImageSlotInfo> slots;  // written without their hashes
  bool operator==(const FirmwareUpdateOutcome&) const = default;
};

void write_json(json::Writer& w, const FirmwareUpdateOutcome& outcome);

// The answer of a device firmware read.
struct DeviceFirmwareVersions {
  std::optional<std::string> mouse_version;  // none: the mouse did not tell
  bool operator==(const DeviceFirmwareVersions&) const = default;
};

void write_json(json::Writer& w, const DeviceFirmwareVersions& versions);

}  // namespace kestrival::core::update
