/*
 * Opens a Bluetooth link to the mouse's SMP characteristic and carries one request and its answer
 * over it. open_smp_link must come first, because it turns on the notifications that answers
 * arrive by and takes their stream. smp_send_and_recv then writes a frame and collects
 * notifications until one whole frame bears the awaited sequence number. Each failure comes back
 * as a TransportError; time-outs get a text naming the step that ran out.
 */
#include "kestrival/transport/ble_macos/smp_exchange.hpp"

#include <algorithm>

#include "kestrival/transport/gatt_identifiers.hpp"
#include "texts.hpp"

namespace kestrival::transport::ble_macos {
namespace {

namespace smp = protocol::smp;

Unexpected<TransportError> bluetooth(std::string_view text) {
  return fail(TransportError::bluetooth(std::string(text)));
}

// The awaited step's reply; `timeout_text` when ctx's deadline passed first.
template <class T>
Result<T, TransportError> within(Pending<T> pending, const sync::Context& ctx,
                                 std::string_view timeout_text) {
  auto reply = pending.wait(ctx);
  // Two layers come back: an empty reply means the context ran out, while a filled one may still
  // hold the worker's own error, which passes on with its text unchanged.
  if (!reply) return bluetooth(timeout_text);
  return std::move(*reply);
}

// The answer to the request with sequence number `seq`, already written. Only the sequence
// number ties the two: a mouse may answer with another op, group or id than the request's.
Result<smp::SmpFrame, TransportError> receive_smp_answer(const sync::Context& ctx,
                                                         NotificationStream& stream,
                                                         std::uint8_t seq, const Timings& timings) {
  // An answer may be spread over several notifications, so the bytes gather here and the whole
  // buffer is parsed again after each one.
  std::vector<std::uint8_t> buffer;
  // Two limits apply: smp_notification bounds the silence before each item, smp_request the whole
  // wait. The second is checked only between items, so the last wait may run past it.
  const auto deadline = sync::add_saturating(ctx.clock().now(), timings.smp_request);
  while (ctx.clock().now() < deadline) {
    auto item = stream.recv(ctx.child(timings.smp_notification));
    if (!item) {
      return bluetooth(item.error() == sync::RecvError::TimedOut ? texts::kSmpAnswerTimeout
                                                                 : texts::kSmpStreamBroken);
    }
    if (auto* lost = std::get_if<stream_item::Disconnected>(&*item)) return bluetooth(lost->text);
    auto& value = std::get<stream_item::Value>(*item);
    if (value.characteristic != SMP_CHAR_UUID) continue;
    buffer.insert(buffer.end(), value.data.begin(), value.data.end());
    auto answer = smp::parse_smp_frame(buffer);
    if (!answer) {
      // A short buffer may still grow into a frame; bytes with an invalid op never will.
      // They are cleared rather than kept: a buffer holding them would time out every answer.
      if (answer.error().kind != smp::SmpError::Kind::FrameTooShort) buffer.clear();
      continue;
    }
    if (answer->header.seq == seq) return std::move(*answer);
    // A whole frame with another number, say 4 while 5 is awaited, is dropped so that the next
    // notification starts a fresh frame.
    buffer.clear();
  }
  // Reached when items kept coming but none completed the awaited answer in time; plain silence
  // returns kSmpAnswerTimeout from inside the loop.
  return bluetooth(texts::kSmpAnswerUnmatched);
}

}  // namespace

Result<SmpLink, TransportError> open_smp_link(const sync::Context& ctx,
                                              const std::optional<std::string>& target,
                                              const Timings& timings) {
  auto client = MacBleClient::spawn(ctx, timings);
  if (!client) return fail(std::move(client.error()));
  // The search carries its own limit, firmware_find, so this wait uses ctx itself rather than a
  // child with a shorter deadline.
  auto device = client->find_kestrival(target, timings.firmware_find).wait(ctx);
  if (!device) return bluetooth(texts::kFindInterrupted);  // ctx's own deadline
  if (!*device) return fail(std::move(device->error()));
  if (auto connected =
          within(client->connect(**device), ctx.child(timings.connect), texts::kSmpConnectTimeout);
      !connected) {
    return fail(std::move(connected.error()));
  }
  auto characteristics = within(client->discover_services({SMP_SERVICE_UUID}),
                                ctx.child(timings.discover), texts::kSmpDiscoverTimeout);
  if (!characteristics) return fail(std::move(characteristics.error()));
  // A missing service and a service without this characteristic end alike here, since the worker
  // answers with an empty list when no wanted service is found.
  if (std::find(characteristics->begin(), characteristics->end(), SMP_CHAR_UUID) ==
      characteristics->end()) {
    return fail(TransportError::protocol_mismatch(std::string(kNoSmpService)));
  }
  if (auto subscribed = within(client->subscribe(SMP_CHAR_UUID), ctx.child(timings.smp_subscribe),
                               texts::kSmpSubscribeTimeout);
      !subscribed) {
    return fail(std::move(subscribed.error()));
  }
  auto stream = client->take_notifications();
  if (!stream) return bluetooth(texts::kSmpNoNotificationStream);
  return SmpLink{std::move(*client), std::move(*stream), std::move(**device)};
}

// The caller must pass in `seq` the number already encoded in `frame`; nothing here compares them.
// The write asks for no response, so its success says only that the frame was handed over, and the
// mouse's reaction shows in the answer alone.
Result<smp::SmpFrame, TransportError> smp_send_and_recv(const sync::Context& ctx,
                                                        const MacBleClient& client,
                                                        NotificationStream& stream,
                                                        std::vector<std::uint8_t> frame,
                                                        std::uint8_t seq, const Timings& timings) {
  if (auto written = within(client.write_char(SMP_CHAR_UUID, std::move(frame), false),
                            ctx.child(timings.smp_request), texts::kSmpAnswerTimeout);
      !written) {
    return fail(std::move(written.error()));
  }
  return receive_smp_answer(ctx, stream, seq, timings);
}

}  // namespace kestrival::transport::ble_macos
