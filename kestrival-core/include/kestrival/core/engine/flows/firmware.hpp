// The firmware flows: the device firmware probe, the update check, the cloud firmware update and
// flashing an image file into the mouse.
//
// Lock order: firmware_update_lock (the cloud update's whole run, tried) -> ota_lock (every
// upload, tried) -> connection_lock (waited for, held around pause_audio ... resume_audio) ->
// the state lock, held only for copies and log lines. Every flow leaves the audio session
// resumed, also when its context is stopped. Progress goes out on the engine's broadcast as
// CoreEvent::FirmwareUpdate and CoreEvent::OtaProgress; sending never blocks a flow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/core/config.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/update/records.hpp"
#include "kestrival/protocol/smp.hpp"
#include "kestrival/transport/transport_error.hpp"

namespace kestrival::core::engine {

// The only firmware product.
inline constexpr std::string_view kMouseFirmwareProduct = "mouse_fw";

// The largest file flash_mouse reads: above any image the mouse's secondary slot can hold, so a
// file beyond it cannot be a firmware image and is refused before it is read.
inline constexpr std::uint64_t kMaxFirmwareImageBytes = 16 * 1024 * 1024;

using SlotList = std::vector<protocol::smp::ImageSlotInfo>;

// Sends one FirmwareUpdateStatus for `product`. Takes no lock and never waits.
void firmware_status(const KestrivalEngine& engine, std::string_view product,
                     update::FirmwarePhase phase, std::uint8_t percent, std::string detail,
                     std::optional<update::FirmwareUpdateInfo> info = std::nullopt);

struct FirmwareProbe {
  std::optional<std::string> version;    // of the active image; none when it could not be read
  std::optional<std::string> device_id;  // the mouse that answered, else the pause's target
  bool operator==(const FirmwareProbe&) const = default;
};

// Reads the mouse's image slots through a connection of its own, the audio session paused
// meanwhile, within the engine's firmware_probe limit. Never fails: a mouse that cannot be read
// gives no version and the warning "读取鼠标固件版本失败：{}" in the engine log.
[[nodiscard]] FirmwareProbe probe_firmware(const KestrivalEngine& engine, const sync::Context& ctx);

struct DeviceCheck {
  update::FirmwareUpdateInfo info;
  std::optional<std::string> device_id;  // as the probe gave it
};

// The firmware check of one product: the app policy, the probe, then what the service offers
// for the version read, with the statuses "checking" 5, "checking" 40 and the verdict at 100.
// Exactly two service requests and one BLE read.
[[nodiscard]] Result<DeviceCheck, std::string> check_for_device(const KestrivalEngine& engine,
                                                                const sync::Context& ctx,
                                                                std::string_view product);

// Writes the image file at `path` into the mouse and waits until it runs confirmed: the slot
// list the mouse reported at the end. `device_address` aims the upload; without one the audio
// pause's target is used, and without that the transport looks for the mouse itself. A busy
// upload or a file that is not a regular one of at most kMaxFirmwareImageBytes fails before
// anything else happens; an upload failure is logged, kept as last_error and sent as the final
// OtaProgress.
[[nodiscard]] Result<SlotList, transport::TransportError> flash_mouse(
    const KestrivalEngine& engine, const sync::Context& ctx, const std::filesystem::path& path,
    std::optional<std::string> device_address);

// flash_mouse for a file the user picked, aimed by the audio pause's target.
[[nodiscard]] Result<SlotList, transport::TransportError> start_ble_ota(
    const KestrivalEngine& engine, const sync::Context& ctx, std::string_view firmware_path);

// One run of the cloud firmware update: check, verified download, release re-check, upload,
// confirmation check and OTA report. Only a confirmed update answers an outcome; every other end
// is the rejection text.
[[nodiscard]] Result<update::FirmwareUpdateOutcome, std::string> start_cloud_firmware_update(
    const KestrivalEngine& engine, const sync::Context& ctx, std::string_view product);

// The OTA report of a run that began at `started`, sent only with telemetry on and an install
// identity; waits for the service's answer and never fails.
void finish_update(const KestrivalEngine& engine, const sync::Context& ctx,
                   sync::Clock::time_point started, std::string_view product,
                   const config::AppConfig& config, const update::FirmwareUpdateInfo& info,
                   std::string_view result, std::string_view detail);

// Whether two firmware versions name the same release once every trailing "+0" is removed.
[[nodiscard]] bool same_firmware_version(std::string_view a, std::string_view b);

}  // namespace kestrival::core::engine
