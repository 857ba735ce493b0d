// Flashing an image file into the mouse: the upload lock, the file read, the audio pause around
// the transport's upload, and the upload's progress and result in the engine.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "engine/flows/firmware_texts.hpp"
#include "engine/state/state.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/core/engine/flows/firmware.hpp"
#include "kestrival/transport/ble_macos/firmware_upload.hpp"

namespace kestrival::core::engine {
namespace {

using transport::TransportError;
using Image = std::vector<std::uint8_t>;

TransportError unreadable(std::string_view reason) {
  return TransportError::protocol_mismatch(
      fmt::format(fmt::runtime(firmware_texts::kFileUnreadable), reason));
}

// The whole file, read on the blocking pool. Only a regular file of at most
// kMaxFirmwareImageBytes is read: a FIFO would block the read and a device or a huge file
// would never end it.
Result<Image, TransportError> read_image(const KestrivalEngine& engine, const sync::Context& ctx,
                                         const std::filesystem::path& path) {
  struct Read {
    Image bytes;
    std::optional<std::string> failure;
  };
  auto job = engine.pool().spawn_blocking([path] {
    auto bytes = fs::read_file_bounded(path, kMaxFirmwareImageBytes);
    if (!bytes) return Read{{}, fs::display(bytes.error())};
    return Read{std::move(*bytes), std::nullopt};
  });
  auto done = job.wait(ctx);
  if (!done) return fail(unreadable(sync::display(done.error())));
  if (done->failure) return fail(unreadable(*done->failure));
  return std::move(done->bytes);
}

// The stage word of a failed upload.
std::string_view failure_stage(const TransportError& error) {
  switch (error.kind) {
    case TransportError::Kind::FirmwareRolledBack:
      return firmware_texts::kResultRolledBack;
    case TransportError::Kind::FirmwarePending:
      return firmware_texts::kResultPending;
    case TransportError::Kind::Bluetooth:
    case TransportError::Kind::DeviceNotFound:
    case TransportError::Kind::ProtocolMismatch:
      return firmware_texts::kResultFailed;
  }
  std::abort();  // unreachable
}

// Under the write lock: the log line, and on failure last_error and the final progress.
void record_result(const KestrivalEngine& engine, const Result<SlotList, TransportError>& result,
                   std::uint8_t last_percent) {
  auto s = parts(engine).inner->write();
  if (result) {
    s->push_log(LogLevel::Success, std::string(firmware_texts::kFlashVerified));
    return;
  }
  std::string text = transport::to_string(result.error());
  s->last_error = text;
  s->push_log(LogLevel::Warn, text);
  engine.send_event(CoreEvent::OtaProgress{transport::OtaProgress{
      std::string(failure_stage(result.error())),
      std::min(last_percent, transport::ota_percent::kConfirmingLast), std::move(text)}});
}

// The upload between the pause and the resume; the resume also runs when ctx is stopped.
Result<SlotList, TransportError> upload_paused(const KestrivalEngine& engine,
                                               const sync::Context& ctx, const Image& image,
                                               std::optional<std::string> device_address) {
  const PausedAudio paused = pause_audio(engine, ctx, true);
  struct Resume {
    const KestrivalEngine& engine;
    bool reconnect;
    ~Resume() { resume_audio(engine, reconnect); }
  } resume{engine, paused.was_connected};
  const auto target = device_address ? std::move(device_address) : paused.target;
  std::uint8_t last_percent = 0;
  transport::OtaProgressCallback progress = [&engine, &last_percent](transport::OtaProgress p) {
    last_percent = p.percent;
    engine.send_event(CoreEvent::OtaProgress{std::move(p)});
  };
  auto result = transport::ble_macos::run_ble_smp_ota(ctx, image, target, progress,
                                                      engine.timings().transport);
  record_result(engine, result, last_percent);
  return result;
}

}  // namespace

Result<SlotList, TransportError> flash_mouse(const KestrivalEngine& engine,
                                             const sync::Context& ctx,
                                             const std::filesystem::path& path,
                                             std::optional<std::string> device_address) {
  auto upload = parts(engine).ota_lock->try_lock();
  if (!upload) return fail(TransportError::bluetooth(std::string(firmware_texts::kUploadBusy)));
  auto image = read_image(engine, ctx, path);
  if (!image) return fail(std::move(image.error()));
  auto connection = parts(engine).connection_lock->lock(ctx);
  if (!connection) {
    return fail(TransportError::bluetooth(std::string(firmware_texts::kNoAnswerInTime)));
  }
  return upload_paused(engine, ctx, *image, std::move(device_address));
}

Result<SlotList, TransportError> start_ble_ota(const KestrivalEngine& engine,
                                               const sync::Context& ctx,
                                               std::string_view firmware_path) {
  return flash_mouse(engine, ctx, std::filesystem::path(firmware_path), std::nullopt);
}

}  // namespace kestrival::core::engine
