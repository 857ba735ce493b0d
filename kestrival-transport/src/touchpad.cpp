/*
 * Works through touchpad gain requests one at a time: each is taken from the queue, run under a
 * time limit and answered with the judged outcome.
 */
#include "kestrival/transport/touchpad.hpp"

namespace kestrival::transport {
namespace {

constexpr std::uint8_t kMinGain = 1;
constexpr std::uint8_t kMaxGain = 8;

// An empty outcome means the time ran out. Otherwise exactly one byte from 1 to 8 must come back,
// equal to the requested gain if there was one: 4 passes for a plain read but fails when 5 was
// requested.
TouchpadRequest::Answer judge(
    const std::optional<Result<std::vector<std::uint8_t>, TransportError>>& outcome,
    std::optional<std::uint8_t> requested) {
  if (!outcome) return fail(std::string(kTouchpadTimedOut));
  if (!*outcome) return fail(to_string(outcome->error()));
  const auto& bytes = **outcome;
  if (bytes.size() != 1 || bytes[0] < kMinGain || bytes[0] > kMaxGain ||
      (requested && *requested != bytes[0])) {
    return fail(std::string(kTouchpadInvalidReadBack));
  }
  return bytes[0];
}

}  // namespace

void serve_touchpad_requests(const sync::Context& ctx,
                             sync::bounded::Receiver<TouchpadRequest>& requests,
                             TouchpadOperation& operation, sync::Clock::duration limit) {
  for (;;) {
    auto request = requests.recv(ctx);
    if (!request) return;  // every sender gone and nothing left
    // The caller has gone, so the operation is skipped.
    if (request->reply.is_closed()) continue;
    // The limit starts when the request is taken up, so time spent in the queue does not count.
    const auto outcome = operation(ctx.child(limit), request->gain);
    (void)std::move(request->reply).send(judge(outcome, request->gain));
  }
}

}  // namespace kestrival::transport
