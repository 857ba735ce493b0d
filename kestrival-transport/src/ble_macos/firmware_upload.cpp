/*
 * Installs a firmware image over SMP: connects, sends the image in chunks, marks slot 1 for a test
 * boot, resets the mouse and reconnects until its slot list gives a verdict. Upload::run() fixes
 * that order, and later steps rely on what earlier ones stored: link_ stays open from set_up() to
 * reset(), and verification needs found_id_ and slot_hash_. offset_ follows the mouse's answers,
 * not the number of bytes sent. One context limited by timings.firmware_total covers the whole
 * run.
 */
#include "kestrival/transport/ble_macos/firmware_upload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "kestrival/base/sync/select.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/transport/boot_verification.hpp"
#include "kestrival/transport/gatt_identifiers.hpp"
#include "slot_list.hpp"
#include "texts.hpp"

namespace kestrival::transport::ble_macos {
namespace {

namespace smp = protocol::smp;
using Slots = std::vector<smp::ImageSlotInfo>;

constexpr std::size_t kMinImageBytes = 64;
constexpr std::size_t kChunkBytes = 128;
constexpr std::uint8_t kMaxStalls = 8;
constexpr int kResetWaitSteps = 33;

Unexpected<TransportError> mismatch(std::string text) {
  return fail(TransportError::protocol_mismatch(std::move(text)));
}

// Waits until `until` or ctx's deadline, whichever comes first.
void pause_until(const sync::Context& ctx, sync::Clock::time_point until) {
  (void)sync::select(ctx, sync::Deadline{until});
}

// Good for one run(), since the counters are not reset. The image is a view, and the context,
// target, callback and timings are references, so they must outlive the object.
class Upload {
 public:
  Upload(const sync::Context& ctx, std::span<const std::uint8_t> image,
         const std::optional<std::string>& target, OtaProgressCallback& progress,
         const Timings& timings)
      : ctx_(ctx),
        image_(image),
        target_(target),
        progress_(progress),
        timings_(timings),
        digest_(smp::sha256_bytes(image)) {}

  Result<Slots, TransportError> run() {
    report(ota_stage::kConnecting, ota_percent::kConnecting, std::string(texts::kUploadConnecting));
    if (auto ready = set_up(); !ready) return fail(std::move(ready.error()));
    if (auto uploaded = upload(); !uploaded) return fail(std::move(uploaded.error()));
    if (auto marked = mark_for_test(); !marked) return fail(std::move(marked.error()));
    // Gives no result to check: whether the reset worked shows only in verify_after_reset().
    reset();
    wait_after_reset();
    return verify_after_reset();
  }

 private:
  void report(std::string_view stage, std::uint8_t percent, std::string detail) {
    progress_(OtaProgress{std::string(stage), percent, std::move(detail)});
  }

  // One request with the current sequence number.
  template <class Build>
  Result<smp::SmpFrame, TransportError> exchange(Build build) {
    // The caller raises seq_ beforehand where a new number is needed; the same number goes into
    // the request and to the call that awaits its answer.
    auto request = build(seq_);
    if (!request) return fail(build_failure(request.error()));
    return smp_send_and_recv(ctx_, link_->client, link_->stream, std::move(*request), seq_,
                             timings_);
  }

  Result<void, TransportError> set_up() {
    auto link = open_smp_link(ctx_, target_, timings_);
    if (!link) return fail(std::move(link.error()));
    link_.emplace(std::move(*link));
    // Read-back after the reset looks for this id, so it asks for the same mouse even when the
    // caller named no target.
    found_id_ = crypto::format_hyphenated(link_->device.id);
    // Only the arrival of an answer matters here, not its contents: it shows that the link carries
    // SMP before any image data is sent.
    auto answer = exchange([](std::uint8_t seq) { return smp::build_image_list_req(seq); });
    if (!answer) return fail(std::move(answer.error()));
    return {};
  }

  Result<void, TransportError> upload();
  Result<void, TransportError> upload_chunk();
  Result<void, TransportError> mark_for_test();

  void reset() {
    ++seq_;
    report(ota_stage::kRebooting, ota_percent::kRebooting, std::string(texts::kRebooting));
    // The mouse resets instead of answering reliably, so neither the answer nor the write's
    // outcome is waited on beyond the write itself.
    if (auto request = smp::build_os_reset_req(seq_)) {
      (void)link_->client.write_char(SMP_CHAR_UUID, std::move(*request), false)
          .wait(ctx_.child(timings_.smp_request));
    }
    link_->client.disconnect(ctx_);
    // Each read-back opens a link of its own, so this one is not needed again.
    link_.reset();
  }

  void wait_after_reset() {
    auto next = ctx_.clock().now();
    for (int i = 1; i <= kResetWaitSteps; ++i) {
      // Counted from the previous deadline rather than from now, so time spent in the progress
      // callback does not lengthen the wait. Once ctx_'s deadline has passed, the remaining steps
      // run through without pausing.
      next = sync::add_saturating(next, timings_.reset_wait_step);
      pause_until(ctx_, next);
      constexpr int kSpan = ota_percent::kConfirmingLast - ota_percent::kRebooting;
      // Multiplied before dividing, so whole-number division does not lose the small steps; i = 33
      // gives exactly kConfirmingLast.
      report(ota_stage::kConfirming,
             static_cast<std::uint8_t>(ota_percent::kRebooting + kSpan * i / kResetWaitSteps),
             fmt::format(texts::kAwaitingConfirm, i));
    }
  }

  Result<Slots, TransportError> verify_after_reset();
  std::optional<Result<Slots, TransportError>> read_back(sync::Clock::time_point window_end,
                                                         TransportError& last);

  const sync::Context& ctx_;
  std::span<const std::uint8_t> image_;
  const std::optional<std::string>& target_;
  OtaProgressCallback& progress_;
  const Timings& timings_;
  const std::array<std::uint8_t, 32> digest_;
  std::uint8_t seq_ = 1;
  std::size_t offset_ = 0;
  std::uint8_t stalls_ = 0;  // answers in a row that did not advance past their request's offset
  // The highest offset any answer reached, and the answers in a row since that did not pass it:
  // a mouse that moves its offset back and forth still comes to an end, one that advances at any
  // pace never.
  std::uint64_t highest_ = 0;
  std::size_t regressions_ = 0;
  std::optional<SmpLink> link_;
  std::string found_id_;
  std::vector<std::uint8_t> slot_hash_;
};

// seq_ rises before the end check, so it is already unused when the loop ends and mark_for_test()
// can send with it. For 300 bytes accepted in order, set-up used 1, the chunks use 2, 3 and 4, and
// the slot list gets 5.
Result<void, TransportError> Upload::upload() {
  for (;;) {
    ++seq_;
    if (offset_ >= image_.size()) return {};
    if (auto chunk = upload_chunk(); !chunk) return fail(std::move(chunk.error()));
  }
}

Result<void, TransportError> Upload::upload_chunk() {
  // upload() makes sure that offset_ lies inside the image, so the chunk is not empty. 300 bytes
  // go out as 128, 128 and 44.
  const auto chunk = image_.subspan(offset_, std::min(kChunkBytes, image_.size() - offset_));
  auto answer = exchange([&](std::uint8_t seq) {
    return smp::build_image_upload_req(seq, offset_, image_.size(), digest_, chunk);
  });
  if (!answer) return fail(std::move(answer.error()));
  auto rsp = parse_upload_rsp(answer->body);
  if (!rsp) return mismatch(fmt::format(texts::kUploadRspUnreadable, rsp.error()));
  if (rsp->rc != 0) return mismatch(fmt::format(texts::kChunkRefused, rsp->rc));
  // Eight answers in a row without progress are tolerated, the ninth ends the upload.
  if (rsp->off > offset_) {
    stalls_ = 0;
  } else if (++stalls_ > kMaxStalls) {
    return mismatch(fmt::format(texts::kOffsetStalled, rsp->off));
  }
  // Answers of 128, 0, 128, 0 keep setting stalls_ back to zero, but highest_ stays at 128, so
  // each answer after the first adds to regressions_.
  if (rsp->off > highest_) {
    highest_ = rsp->off;
    regressions_ = 0;
  } else if (++regressions_ > upload_regression_limit(image_.size())) {
    return mismatch(fmt::format(texts::kOffsetRegressing, regressions_, highest_));
  }
  // The mouse decides where the next chunk starts, so a lower offset has bytes sent again. An
  // offset past the end is cut to the image size, which ends the upload and keeps the reported
  // count within the image.
  offset_ = static_cast<std::size_t>(std::min<std::uint64_t>(rsp->off, image_.size()));
  constexpr std::uint64_t kSpan = ota_percent::kUploadLast - ota_percent::kUploadFirst;
  const auto percent = std::min<std::uint64_t>(
      ota_percent::kUploadLast, ota_percent::kUploadFirst + offset_ * kSpan / image_.size());
  report(ota_stage::kUploading, static_cast<std::uint8_t>(percent),
         fmt::format(texts::kUploading, offset_, image_.size()));
  return {};
}

Result<void, TransportError> Upload::mark_for_test() {
  auto slots = read_slot_list(ctx_, *link_, seq_, timings_);
  if (!slots) return fail(std::move(slots.error()));
  // A slot 1 without a hash counts as missing, since the test request has to name the image by its
  // hash.
  const auto slot1 = std::find_if(slots->begin(), slots->end(), [](const smp::ImageSlotInfo& s) {
    return s.slot == 1 && !s.hash.empty();
  });
  if (slot1 == slots->end()) return mismatch(std::string(texts::kNoSlotHash));
  slot_hash_ = slot1->hash;
  // Checked before the test request, so an image left in slot 1 from earlier is not marked in
  // place of this one.
  if (!smp::matches_mcuboot_image(image_, slot_hash_))
    return mismatch(std::string(texts::kSlotHashMismatch));
  ++seq_;
  report(ota_stage::kTesting, ota_percent::kTesting, std::string(texts::kMarkingTest));
  auto answer =
      exchange([&](std::uint8_t seq) { return smp::build_image_test_req(seq, slot_hash_); });
  if (!answer) return fail(std::move(answer.error()));
  auto state = smp::parse_image_state_rsp(answer->body);
  if (!state) {
    return mismatch(fmt::format(texts::kTestRspUnreadable, smp::display(state.error())));
  }
  if (state->rc != 0) return mismatch(fmt::format(texts::kTestRefused, state->rc));
  // A zero rc is not enough: the answer must also list slot 1 as pending with this hash, or the
  // reset would not lead to a test boot of the new image.
  const bool pending =
      std::any_of(state->images.begin(), state->images.end(), [&](const smp::ImageSlotInfo& s) {
        return s.slot == 1 && s.pending && s.hash == slot_hash_;
      });
  if (!pending) return mismatch(std::string(texts::kNotPending));
  return {};
}

// One attempt: the result when it ends the read-back, none when another attempt follows.
std::optional<Result<Slots, TransportError>> Upload::read_back(sync::Clock::time_point window_end,
                                                               TransportError& last) {
  // An attempt may not outlast the window: with less time left than readback_attempt, it ends at
  // window_end.
  const auto attempt_end =
      std::min(sync::add_saturating(ctx_.clock().now(), timings_.readback_attempt), window_end);
  const auto attempt = ctx_.child_until(attempt_end);
  auto state = read_ble_image_state(attempt, found_id_, timings_);
  if (!state) {
    // When the attempt ran out of time, the timeout text replaces whatever error the interrupted
    // step returned.
    last = attempt.expired()
               ? TransportError::firmware_pending(std::string(texts::kReadbackTimeout))
               : TransportError::firmware_pending(to_string(state.error()));
    return std::nullopt;
  }
  if (!text::eq_ignore_ascii_case(state->id, found_id_)) {
    last = TransportError::firmware_pending(std::string(texts::kReadbackOtherDevice));
    return std::nullopt;
  }
  auto verdict = verify_boot(state->slots, slot_hash_);
  if (verdict) {
    report(ota_stage::kDone, ota_percent::kDone, std::string(texts::kConfirmed));
    return std::move(state->slots);
  }
  // A rollback is final, so it ends the read-back at once. Other verdicts are kept in `last` and
  // another attempt follows.
  if (verdict.error().kind == TransportError::Kind::FirmwareRolledBack) {
    return Result<Slots, TransportError>(fail(std::move(verdict.error())));
  }
  last = std::move(verdict.error());
  return std::nullopt;
}

// `last` holds an error from the start, so there is one to return even if the time is over before
// the first attempt. Each failed attempt replaces it, and the final one is what the caller sees.
Result<Slots, TransportError> Upload::verify_after_reset() {
  const auto window_end = sync::add_saturating(ctx_.clock().now(), timings_.readback_window);
  auto last = TransportError::firmware_pending(std::string(texts::kAwaitingReconnect));
  while (ctx_.clock().now() < window_end && !ctx_.expired()) {
    if (auto ended = read_back(window_end, last)) return std::move(*ended);
    report(ota_stage::kConfirming, ota_percent::kConfirmingLast, to_string(last));
    pause_until(ctx_, std::min(sync::add_saturating(ctx_.clock().now(), timings_.readback_pause),
                               window_end));
  }
  return fail(std::move(last));
}

}  // namespace

std::size_t upload_regression_limit(std::size_t image_len) {
  // Rounds up to whole chunks: 300 bytes give 427 / 128 = 3 chunks and a limit of 4 * 3 + 16 = 28.
  const auto chunks = (image_len + kChunkBytes - 1) / kChunkBytes;
  return 4 * chunks + 16;
}

Result<Slots, TransportError> run_ble_smp_ota(const sync::Context& ctx,
                                              std::span<const std::uint8_t> image,
                                              const std::optional<std::string>& target,
                                              OtaProgressCallback& progress,
                                              const Timings& timings) {
  if (image.size() < kMinImageBytes) return mismatch(std::string(texts::kImageTooSmall));
  const auto bounded = ctx.child(timings.firmware_total);
  auto result = Upload(bounded, image, target, progress, timings).run();
  // The time-limit text is used only when the run's own limit expired while the caller's context
  // still had time. If the caller's time ran out too, the original error stays, and a success is
  // returned even when it came late.
  if (!result && bounded.expired() && !ctx.expired()) {
    const auto total_s = std::chrono::duration_cast<std::chrono::seconds>(timings.firmware_total);
    return fail(TransportError::bluetooth(fmt::format(texts::kUploadTimeLimit, total_s.count())));
  }
  return result;
}

}  // namespace kestrival::transport::ble_macos
