// The update service's replies and the bodies of the two reports, as the client reads and
// writes them.
//
// Replies are read strictly: keys match exactly, unknown keys are skipped, a repeated key makes
// the reply unreadable, and null passes only where a field is optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/json.hpp"
#include "kestrival/core/update/records.hpp"

namespace kestrival::core::update {

// The reply of "/v1/firmware/check". Every field may be absent and then takes the value shown.
struct FirmwareCheckResponse {
  bool update_available = false;
  std::optional<std::string> version;
  bool force = false;
  std::optional<std::string> min_from_version;
  bool blocked = false;
  bool revoked_current = false;
  std::string notes;
  std::string message;
  std::optional<FirmwareArtifact> artifact;  // when present, all four members are required
  bool operator==(const FirmwareCheckResponse&) const = default;

  // The front-end's record: this answer, moved as it is, with what was checked.
  [[nodiscard]] FirmwareUpdateInfo into_info(std::string_view product,
                                             std::optional<std::string> current_version) &&;
};

[[nodiscard]] json::Status read_json(json::Input in, FirmwareCheckResponse& out);

// The reply of "/v1/app/policy"; both fields required.
struct Policy {
  bool update_required = false;  // this client must be updated before it may update the mouse
  std::string min_supported;     // shown to the user, never compared here
  bool operator==(const Policy&) const = default;
};

[[nodiscard]] json::Status read_json(json::Input in, Policy& out);

namespace report_ota {

// The body of "/v1/telemetry/ota"; absent values are sent as empty texts.
struct Payload {
  std::string install_id;
  std::string product;
  std::string from_version;
  std::string to_version;
  std::string result;  // "success", "failed", "aborted", "pending_confirmation", "rolled_back"
  std::string error;
  std::uint64_t duration_ms = 0;
  bool operator==(const Payload&) const = default;
};

void write_json(json::Writer& w, const Payload& payload);

}  // namespace report_ota

namespace report_install {

// The body of "/v1/telemetry/install".
struct Payload {
  std::string install_id;
  std::string app_version;
  std::string os;
  std::string arch;
  bool operator==(const Payload&) const = default;
};

// This build's payload for `install_id`.
[[nodiscard]] Payload for_this_build(std::string_view install_id);

void write_json(json::Writer& w, const Payload& payload);

}  // namespace report_install

}  // namespace kestrival::core::update
