// The firmware status events, the device firmware probe and the update check.
#include <fmt/format.h>

#include <utility>

#include "engine/flows/firmware_texts.hpp"
#include "engine/flows/optional_view.hpp"
#include "engine/state/state.hpp"
#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/core/engine/flows/firmware.hpp"
#include "kestrival/core/update/client.hpp"
#include "kestrival/transport/ble_macos/firmware_upload.hpp"
#include "kestrival/transport/boot_verification.hpp"

namespace kestrival::core::engine {
namespace {

using update::FirmwarePhase;

// The verdict of a check: its phase and caption.
std::pair<FirmwarePhase, std::string> verdict(const update::FirmwareUpdateInfo& info) {
  // A block wins over an available update, so an answer that carries both is shown as blocked.
  if (info.blocked) return {FirmwarePhase::Blocked, info.message};
  if (info.update_available) {
    // Either version may be missing. A new version "1.4.0" with no current one reads "发现新版本
    // 1.4.0（当前 未知）".
    return {
        FirmwarePhase::Available,
        fmt::format(fmt::runtime(firmware_texts::kNewVersion), info.version.value_or(""),
                    info.current_version.value_or(std::string(firmware_texts::kUnknownVersion)))};
  }
  // The service's own words come first; the local text only fills in for an empty message.
  if (info.message.empty())
    return {FirmwarePhase::UpToDate, std::string(firmware_texts::kUpToDate)};
  return {FirmwarePhase::UpToDate, info.message};
}

void log_probe_failure(const KestrivalEngine& engine, std::string_view reason) {
  auto s = parts(engine).inner->write();
  s->push_log(LogLevel::Warn, fmt::format(fmt::runtime(firmware_texts::kProbeFailed), reason));
}

// Resumes the audio session when the probe ends, by return or by a stop of its context.
class ResumeOnExit {
 public:
  ResumeOnExit(const KestrivalEngine& engine, bool reconnect)
      : engine_(engine), reconnect_(reconnect) {}
  ~ResumeOnExit() { resume_audio(engine_, reconnect_); }
  // Not copyable, because the destructor of each copy would resume the audio once more.
  ResumeOnExit(const ResumeOnExit&) = delete;
  ResumeOnExit& operator=(const ResumeOnExit&) = delete;

 private:
  const KestrivalEngine& engine_;
  bool reconnect_;
};

}  // namespace

void firmware_status(const KestrivalEngine& engine, std::string_view product,
                     update::FirmwarePhase phase, std::uint8_t percent, std::string detail,
                     std::optional<update::FirmwareUpdateInfo> info) {
  engine.send_event(CoreEvent::FirmwareUpdate{update::FirmwareUpdateStatus{
      std::string(product), phase, percent, std::move(detail), std::move(info)}});
}

// Has no error result: a failure is logged as a warning and shows up as a missing version, so
// callers can carry on without one.
FirmwareProbe probe_firmware(const KestrivalEngine& engine, const sync::Context& ctx) {
  // Held until the function returns. It is declared before the resume guard, so the audio is
  // resumed while the lock is still held.
  auto connection = parts(engine).connection_lock->lock(ctx);
  if (!connection) {
    log_probe_failure(engine, firmware_texts::kNoAnswerInTime);
    // Nothing has been paused yet, so there is nothing to resume. Version and device id both stay
    // empty.
    return {};
  }
  const PausedAudio paused = pause_audio(engine, ctx, false);
  ResumeOnExit resume(engine, paused.was_connected);
  // The read gets its own time limit, and the same context later tells a timeout from a transport
  // error in the log text.
  const auto limit = ctx.child(engine.timings().firmware_probe);
  auto state =
      transport::ble_macos::read_ble_image_state(limit, paused.target, engine.timings().transport);
  if (state) return {transport::active_slot_version(state->slots), std::move(state->id)};
  log_probe_failure(engine, limit.expired() ? std::string(firmware_texts::kNoAnswerInTime)
                                            : transport::to_string(state.error()));
  // The version is unknown, but the target reported by the pause is kept, so an update can still
  // be aimed at that mouse.
  return {std::nullopt, paused.target};
}

// Runs from the cheap refusals to the costly steps: product, client and app support are settled
// before the probe interrupts the audio. The status events go from 5 (reading the device) over 40
// (asking the service) to 100 with the verdict.
Result<DeviceCheck, std::string> check_for_device(const KestrivalEngine& engine,
                                                  const sync::Context& ctx,
                                                  std::string_view product) {
  if (product != kMouseFirmwareProduct) {
    return fail(fmt::format(fmt::runtime(firmware_texts::kUnknownProduct), product));
  }
  // A copy, so the state lock is released at once; the probe below may need the write lock for its
  // log line.
  const config::AppConfig config = parts(engine).inner->read()->config;
  auto client =
      update::UpdateClient::create(config.cloud_base_url, engine.timings().update_service);
  if (!client) return fail(std::move(client.error()));
  if (auto allowed = client->require_supported_app(ctx, config.update_channel); !allowed) {
    return fail(std::move(allowed.error()));
  }
  firmware_status(engine, product, FirmwarePhase::Checking, 5,
                  std::string(firmware_texts::kReadingDevice));
  FirmwareProbe probe = probe_firmware(engine, ctx);
  firmware_status(engine, product, FirmwarePhase::Checking, 40,
                  std::string(firmware_texts::kAskingService));
  // The version is passed as a view into the probe, which therefore has to outlive this call. A
  // failed probe passes none.
  auto offered = client->check_firmware(ctx, product, config.update_channel, view_of(probe.version),
                                        std::nullopt, config.install_id);
  if (!offered) return fail(std::move(offered.error()));
  update::FirmwareUpdateInfo info = std::move(*offered).into_info(product, probe.version);
  auto [phase, detail] = verdict(info);
  // The info is copied into the event here because the next line moves it into the result.
  firmware_status(engine, product, phase, 100, std::move(detail), info);
  return DeviceCheck{std::move(info), std::move(probe.device_id)};
}

}  // namespace kestrival::core::engine
