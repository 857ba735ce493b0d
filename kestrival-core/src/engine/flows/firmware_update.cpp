// The cloud firmware update: one run from the check to the confirmed image and its OTA report.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "engine/flows/firmware_texts.hpp"
#include "engine/flows/optional_view.hpp"
#include "engine/state/state.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/core/engine/flows/firmware.hpp"
#include "kestrival/core/update/client.hpp"
#include "kestrival/core/update/paths.hpp"

namespace kestrival::core::engine {
namespace {

using update::FirmwarePhase;
using update::FirmwareUpdateInfo;

// Strips each trailing "+0", so "2.1.0+0" and "2.1.0+0+0" both become "2.1.0". A real build number
// stays: "2.1.0+10" does not end in "+0".
std::string_view without_zero_builds(std::string_view version) {
  while (version.ends_with("+0"))
    version.remove_suffix(2);
  return version;
}

// What one run carries from step to step.
struct Run {
  // The engine, context and product are borrowed from the caller of the update, so a Run must not
  // outlive that call.
  const KestrivalEngine& engine;
  const sync::Context& ctx;
  std::string_view product;
  sync::Clock::time_point started;
  config::AppConfig config;
  // Empty until the check has been accepted; the info sent with a status and the versions in a
  // report come from here.
  FirmwareUpdateInfo info{};

  void status(FirmwarePhase phase, std::uint8_t percent, std::string detail,
              bool with_info = false) const {
    // The event gets its own copy of the info, or none, so later steps can go on using the one in
    // the run.
    firmware_status(engine, product, phase, percent, std::move(detail),
                    with_info ? std::optional(info) : std::nullopt);
  }
  void report(std::string_view result, std::string_view detail) const {
    finish_update(engine, ctx, started, product, config, info, result, detail);
  }
};

// Why the check's answer does not lead to a download, if it does not.
std::optional<std::string> refusal(const DeviceCheck& check) {
  // The order decides which reason the user sees: a block first, then no update, then no known
  // mouse, then no file. Passing all four is what lets the later steps rely on a device id and an
  // artifact being there.
  const auto& info = check.info;
  if (info.blocked) {
    return info.message.empty() ? std::string(firmware_texts::kBlockedRelease) : info.message;
  }
  if (!info.update_available) return info.message;
  if (!check.device_id) return std::string(firmware_texts::kNoTargetMouse);
  if (!info.artifact) return std::string(firmware_texts::kNoArtifact);
  return std::nullopt;
}

// Where the artifact is kept: the updates folder, under its cleaned name.
std::filesystem::path destination_for(const update::FirmwareArtifact& artifact) {
  return update::updates_dir() / update::safe_file_name(artifact.filename);
}

Result<std::filesystem::path, std::string> download(const Run& run,
                                                    const update::UpdateClient& client) {
  // Dereferenced without a test because refusal has already turned away a check without an
  // artifact.
  const auto& artifact = *run.info.artifact;
  const auto destination = destination_for(artifact);
  run.status(FirmwarePhase::Downloading, 10, std::string(firmware_texts::kDownloading), true);
  auto progress = [&run](std::uint64_t written, std::uint64_t total) {
    // A total of 0 is counted as 1 to avoid dividing by zero, and the result is capped at 100 in
    // case more is written than announced.
    const std::uint64_t p =
        std::min<std::uint64_t>(written * 100 / std::max<std::uint64_t>(total, 1), 100);
    // The download fills the range from 10 to 50 of the whole run. With 200 of 800 bytes written,
    // p is 25 and the status shows 10 + 25 * 40 / 100 = 20.
    run.status(FirmwarePhase::Downloading, static_cast<std::uint8_t>(10 + p * 40 / 100),
               fmt::format(fmt::runtime(firmware_texts::kDownloaded), written, total));
  };
  return client.download_verified(run.ctx, artifact, destination, progress);
}

// Whether the service still offers the release that was downloaded; the failure text if not.
std::optional<std::string> recheck(const Run& run, const update::UpdateClient& client) {
  // Asks the same question as the first check, with the device version found then, because the
  // offer may have changed during the download.
  auto again =
      client.check_firmware(run.ctx, run.product, run.config.update_channel,
                            view_of(run.info.current_version), std::nullopt, run.config.install_id);
  if (!again) return fmt::format(fmt::runtime(firmware_texts::kRecheckFailed), again.error());
  // The hash is compared as well as the version, so a file replaced under an unchanged version
  // number also counts as a change. The artifact is tested before its hash is read.
  const bool same = again->update_available && !again->blocked &&
                    again->version == run.info.version && again->artifact &&
                    again->artifact->sha256 == run.info.artifact->sha256;
  if (!same) return std::string(firmware_texts::kReleaseChanged);
  return std::nullopt;
}

// One and the same slot must be active, confirmed and of the wanted version; these facts spread
// over two slots do not count. Without a target the wanted version is empty, which no slot with a
// real version matches.
bool runs_confirmed(const SlotList& slots, const std::optional<std::string>& target) {
  const std::string_view wanted = target ? std::string_view(*target) : std::string_view();
  return std::any_of(slots.begin(), slots.end(), [&](const protocol::smp::ImageSlotInfo& slot) {
    return slot.active && slot.confirmed && same_firmware_version(slot.version, wanted);
  });
}

Result<update::FirmwareUpdateOutcome, std::string> flash_and_judge(
    const Run& run, const std::filesystem::path& file, std::optional<std::string> device_id) {
  run.status(FirmwarePhase::Applying, 55, std::string(firmware_texts::kApplying), true);
  // Takes the upload and connection locks itself and pauses the audio, so neither lock may be held
  // here.
  auto flashed = flash_mouse(run.engine, run.ctx, file, std::move(device_id));
  if (!flashed) {
    const std::string text = transport::to_string(flashed.error());
    const auto kind = flashed.error().kind;
    const bool rolled_back = kind == transport::TransportError::Kind::FirmwareRolledBack;
    const bool pending = kind == transport::TransportError::Kind::FirmwarePending;
    // A rollback and a pending confirmation keep their own phase, and every other kind of error is
    // a plain failure. The report below uses the same split.
    run.status(rolled_back ? FirmwarePhase::RolledBack
               : pending   ? FirmwarePhase::PendingConfirmation
                           : FirmwarePhase::Failed,
               99, text);
    run.report(rolled_back ? firmware_texts::kResultRolledBack
               : pending   ? firmware_texts::kResultPending
                           : firmware_texts::kResultFailed,
               text);
    return fail(text);
  }
  // An upload that returned without error is not enough: the slots it reports must show the target
  // image running and confirmed. Otherwise the run ends as pending, not as done.
  if (!runs_confirmed(*flashed, run.info.version)) {
    run.status(FirmwarePhase::PendingConfirmation, 99, std::string(firmware_texts::kNotConfirmed));
    run.report(firmware_texts::kResultPending, firmware_texts::kNotConfirmed);
    return fail(std::string(firmware_texts::kNotConfirmed));
  }
  run.report(firmware_texts::kResultSuccess, firmware_texts::kUpdateDone);
  run.status(FirmwarePhase::Done, 100, std::string(firmware_texts::kUpdateDone), true);
  {
    // The block releases the write lock before the snapshot is emitted.
    auto s = parts(run.engine).inner->write();
    s->push_log(LogLevel::Success, fmt::format(fmt::runtime(firmware_texts::kUpdateDoneLog),
                                               run.product, firmware_texts::kUpdateDone));
  }
  run.engine.emit_snapshot();
  return update::FirmwareUpdateOutcome{std::string(run.product),
                                       std::string(firmware_texts::kResultSuccess),
                                       std::string(firmware_texts::kUpdateDone),
                                       run.info.current_version,
                                       run.info.version,
                                       std::move(*flashed)};
}

}  // namespace

bool same_firmware_version(std::string_view a, std::string_view b) {
  return without_zero_builds(a) == without_zero_builds(b);
}

// The order is check, download, recheck, flash. A failure up to the refusal or the client's
// creation is only returned; from the download on, failures are also sent as a status and
// reported.
Result<update::FirmwareUpdateOutcome, std::string> start_cloud_firmware_update(
    const KestrivalEngine& engine, const sync::Context& ctx, std::string_view product) {
  // A second run is refused at once instead of waiting. The guard lives until the return, so it
  // covers the flash and the report too.
  auto run_lock = parts(engine).firmware_update_lock->try_lock();
  if (!run_lock) return fail(std::string(firmware_texts::kRunBusy));
  // The clock starts before the check, so the reported duration includes it. The settings are
  // copied once, and the download, recheck and report keep using them if the user changes
  // something meanwhile.
  Run run{.engine = engine,
          .ctx = ctx,
          .product = product,
          .started = engine.clock().now(),
          .config = parts(engine).inner->read()->config};
  auto check = check_for_device(engine, ctx, product);
  if (!check) return fail(std::move(check.error()));
  if (auto refused = refusal(*check)) return fail(std::move(*refused));
  // Only the info is moved out; the device id stays in the check until the flash needs it.
  run.info = std::move(check->info);
  auto client =
      update::UpdateClient::create(run.config.cloud_base_url, engine.timings().update_service);
  if (!client) return fail(std::move(client.error()));
  auto file = download(run, *client);
  if (!file) {
    run.report(firmware_texts::kResultFailed, file.error());
    run.status(FirmwarePhase::Error, 100, file.error());
    return fail(std::move(file.error()));
  }
  // The download has returned a verified file by now. 52 lies between the download's last value,
  // 50, and the 55 of the flash.
  run.status(FirmwarePhase::Verifying, 52, std::string(firmware_texts::kVerified), true);
  if (auto changed = recheck(run, *client)) {
    run.status(FirmwarePhase::Error, 100, *changed);
    run.report(firmware_texts::kResultAborted, *changed);
    return fail(std::move(*changed));
  }
  return flash_and_judge(run, *file, std::move(check->device_id));
}

// Sends the report and returns nothing, so a report that cannot be sent does not change the
// outcome of the update.
void finish_update(const KestrivalEngine& engine, const sync::Context& ctx,
                   sync::Clock::time_point started, std::string_view product,
                   const config::AppConfig& config, const update::FirmwareUpdateInfo& info,
                   std::string_view result, std::string_view detail) {
  // Nothing is sent with telemetry off, or with an install id that is empty or only blanks.
  if (!config.telemetry_enabled || text::trim(config.install_id).empty()) return;
  auto client =
      update::UpdateClient::create(config.cloud_base_url, engine.timings().update_service);
  if (!client) return;
  // Held at zero or above because the count is cast to an unsigned number below, where -1 ms would
  // turn into an enormous duration.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(engine.clock().now() - started, sync::Clock::duration::zero()));
  // The detail counts as an error text only when the run did not succeed.
  const std::optional<std::string_view> error =
      result == firmware_texts::kResultSuccess ? std::nullopt : std::optional(detail);
  client->report_ota(ctx, config.install_id, product, view_of(info.current_version),
                     view_of(info.version), result, error,
                     static_cast<std::uint64_t>(elapsed.count()));
}

}  // namespace kestrival::core::engine
