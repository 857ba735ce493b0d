/*
 * Reads update check and policy replies from JSON and writes two kinds of report to JSON. A check
 * reply is read into FirmwareCheckResponse with gaps filled by defaults, then into_info turns it
 * into a FirmwareUpdateInfo. The policy reply is strict, and the two report namespaces each pair a
 * Payload with its own writer.
 */
#include "kestrival/core/update/service.hpp"

#include <utility>

#include "kestrival/core/app_version.hpp"

namespace kestrival::core::update {
namespace {

// The service keys its releases by the platform names of the shipped client, whatever this
// build runs on.
constexpr std::string_view kReportedOs = "macos";
constexpr std::string_view kReportedArch = "x86_64";

}  // namespace

// An absent flag reads as false and an absent text as empty, so a reply with none of these keys is
// accepted and means no update.
json::Status read_json(json::Input in, FirmwareCheckResponse& out) {
  return json::ObjectReader(in, "struct FirmwareCheckResponse")
      .with_default("update_available", out.update_available, false)
      .optional("version", out.version)
      .with_default("force", out.force, false)
      .optional("min_from_version", out.min_from_version)
      .with_default("blocked", out.blocked, false)
      .with_default("revoked_current", out.revoked_current, false)
      .with_default("notes", out.notes, std::string())
      .with_default("message", out.message, std::string())
      .optional("artifact", out.artifact)
      .finish();
}

// Callable only on an rvalue, since it moves the strings and the artifact out and leaves the
// response spent. The product and current version come from the caller, because the reply reader
// takes no such keys.
FirmwareUpdateInfo FirmwareCheckResponse::into_info(std::string_view product,
                                                    std::optional<std::string> current_version) && {
  return FirmwareUpdateInfo{
      .product = std::string(product),
      .current_version = std::move(current_version),
      .update_available = update_available,
      .version = std::move(version),
      .force = force,
      .min_from_version = std::move(min_from_version),
      .blocked = blocked,
      .revoked_current = revoked_current,
      .notes = std::move(notes),
      .message = std::move(message),
      .artifact = std::move(artifact),
  };
}

// Neither key has a default, so a reply that lacks one fails instead of passing as no update
// required.
json::Status read_json(json::Input in, Policy& out) {
  return json::ObjectReader(in, "struct Policy")
      .required("update_required", out.update_required)
      .required("min_supported", out.min_supported)
      .finish();
}

namespace report_ota {

void write_json(json::Writer& w, const Payload& payload) {
  w.begin_object()
      .field("install_id", payload.install_id)
      .field("product", payload.product)
      .field("from_version", payload.from_version)
      .field("to_version", payload.to_version)
      .field("result", payload.result)
      .field("error", payload.error)
      .field("duration_ms", payload.duration_ms)
      .end_object();
}

}  // namespace report_ota

namespace report_install {

// The platform pair is fixed: a Linux ARM build also reports macos and x86_64.
Payload for_this_build(std::string_view install_id) {
  return Payload{std::string(install_id), std::string(kAppVersion), std::string(kReportedOs),
                 std::string(kReportedArch)};
}

void write_json(json::Writer& w, const Payload& payload) {
  w.begin_object()
      .field("install_id", payload.install_id)
      .field("app_version", payload.app_version)
      .field("os", payload.os)
      .field("arch", payload.arch)
      .end_object();
}

}  // namespace report_install

}  // namespace kestrival::core::update
