// The MCUmgr SMP service: one characteristic, written without response (requests) and notified
// (answers). Written bytes are put together per link into frames by the header's length; each
// answer goes back on the link it came from, split into notifications of MTU - 3 bytes.
//
// Frame: op u8, flags u8, len u16 BE, group u16 BE, seq u8, id u8, then len bytes of CBOR.
// Answers: op 1 for a read (0), op 3 for a write (2); the request's group, id and seq; flags 0.
//
//   group 1 id 0 op 0  image state read     -> {"images": [slot...], "splitStatus": 0}
//   group 1 id 0 op 2  state write (test)   {"confirm": false, "hash": H} -> image state
//   group 1 id 1 op 2  upload               {"off", "data" [, "len", "sha"]} -> {"rc", "off"}
//   group 0 id 5 op 2  reset                -> {} and a reset after the reset delay
//   anything else                           -> {"rc": 8}
#pragma once

#include <map>
#include <optional>

#include "kestrival/sim/mouse.hpp"

namespace kestrival::sim {

class SmpService final : public MouseService {
 public:
  SmpService(MouseContext& mouse, SmpConfig config, const MouseTimings& timings);

  cb::SimServiceSpec spec() const override;
  cb::SimResponse write(cb::LinkId link, const cb::CBUUID& characteristic, const Bytes& data,
                        bool with_response) override;
  void disconnected(cb::LinkId link) override { buffers_.erase(link); }
  void powered_down() override;
  std::optional<sync::Clock::duration> extra_boot_time() const override;
  void booted() override;

  void set_faults(SmpFaults faults);
  const ImageSlots& slots() const { return running_slots(); }
  const std::vector<SimMouse::SmpRequest>& requests() const { return requests_; }

 private:
  struct Request;
  struct Answer {
    Bytes body;
    bool silent = false;
    sync::Clock::duration delay{};
    bool wrong_seq_first = false;
  };

  ImageSlots& running_slots() const;
  void take_frames(cb::LinkId link);
  Answer answer(const Request& request);
  Answer image_state() const;
  Answer state_write(const Request& request);
  Answer upload(const Request& request);
  Answer reset();
  Answer upload_answer(std::uint32_t rc, std::uint64_t off, std::uint32_t chunk) const;
  void finish_upload();
  void send(cb::LinkId link, std::uint8_t op, std::uint16_t group, std::uint8_t seq,
            std::uint8_t id, const Answer& answer);

  MouseContext& mouse_;
  const SmpConfig config_;
  const MouseTimings timings_;
  SmpFaults faults_;
  // Made at the first use (a firmware query, a reset), not at power-on: hashing the running
  // image's seed is work the mouse's connection does not wait for. Guarded by the mouse's lock.
  mutable std::optional<ImageSlots> slots_;
  std::map<cb::LinkId, Bytes> buffers_;
  std::vector<SimMouse::SmpRequest> requests_;
  std::uint32_t chunks_ = 0;  // upload requests since the faults were set

  struct Upload {
    std::uint64_t len = 0;
    Bytes data;
  };
  std::optional<Upload> upload_;
  std::vector<std::uint64_t> jobs_;  // answers, the reset and the boot's own timer
};

}  // namespace kestrival::sim
