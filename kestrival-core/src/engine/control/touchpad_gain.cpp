/*
 * Checks a touch-pad gain, picks the channel to the connected mouse and makes one request over it.
 * The three steps are separate: request_touchpad_gain does not check the range, and
 * touchpad_sender_for returns a copy of the sender, so the link need not be held during the wait.
 */
#include "kestrival/core/engine/control/touchpad_gain.hpp"

#include "engine/control/control_texts.hpp"
#include "kestrival/base/sync/oneshot.hpp"

namespace kestrival::core::engine {

std::optional<std::string> check_touchpad_gain(std::optional<std::uint8_t> gain) {
  // No gain passes the check; 1 and 8 are accepted, 0 and 9 refused.
  if (gain && (*gain < 1 || *gain > 8)) return std::string(texts::kGainOutOfRange);
  return std::nullopt;
}

Result<TouchpadSender, std::string> touchpad_sender_for(const TouchpadLink& link,
                                                        std::string_view address) {
  // Another mouse's address or paused audio counts as not connected. This test also guards the
  // dereference of device below.
  if (!link.device || link.device->address != address || link.audio_paused) {
    return fail(std::string(texts::kConnectMouseFirst));
  }
  if (!link.device->supports_touchpad_gain) return fail(std::string(texts::kUpdateFirmwareFirst));
  if (!link.sender) return fail(std::string(texts::kMouseDisconnected));
  return *link.sender;
}

Result<std::uint8_t, std::string> request_touchpad_gain(const sync::Context& ctx,
                                                        TouchpadSender& sender,
                                                        std::optional<std::uint8_t> gain,
                                                        sync::Clock::duration limit) {
  auto [reply_tx, reply_rx] = sync::oneshot::channel<transport::TouchpadRequest::Answer>();
  // A request that cannot be queued fails at once, without waiting for a reply.
  if (auto queued = sender.try_send({std::move(reply_tx), gain}); !queued) {
    return fail(sync::display(queued.error()));
  }
  // The wait ends after limit at the latest; any failure other than a timeout is reported as a
  // disconnected mouse.
  auto answer = reply_rx.recv(ctx.child(limit));
  if (!answer) {
    return fail(std::string(answer.error() == sync::OneshotError::TimedOut
                                ? texts::kTouchpadRequestTimedOut
                                : texts::kMouseDisconnected));
  }
  return std::move(*answer);
}

}  // namespace kestrival::core::engine
