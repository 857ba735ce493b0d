// The touch-pad settings service: the gain byte (pointer multiplier in half steps, 1..8), read
// and written with response.
#pragma once

#include "kestrival/sim/mouse.hpp"

namespace kestrival::sim {

class TouchpadService final : public MouseService {
 public:
  TouchpadService(const MouseFeatures& features, std::uint8_t gain)
      : present_(features.touchpad), gain_(gain) {}

  cb::SimServiceSpec spec() const override;
  cb::SimResponse read(cb::LinkId link, const cb::CBUUID& characteristic) override;
  cb::SimResponse write(cb::LinkId link, const cb::CBUUID& characteristic, const Bytes& data,
                        bool with_response) override;

  void set_faults(TouchpadFaults faults) { faults_ = std::move(faults); }
  std::uint8_t gain() const { return gain_; }

 private:
  const bool present_;
  std::uint8_t gain_;
  TouchpadFaults faults_;
};

}  // namespace kestrival::sim
