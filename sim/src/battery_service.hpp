// The Battery Service: Battery Level, one byte (percent), read and, unless switched off,
// notified on change.
#pragma once

#include "kestrival/sim/mouse.hpp"

namespace kestrival::sim {

class BatteryService final : public MouseService {
 public:
  BatteryService(MouseContext& mouse, const MouseFeatures& features, std::uint8_t level)
      : mouse_(mouse),
        present_(features.battery),
        notifies_(features.battery_notify),
        level_(level) {}

  cb::SimServiceSpec spec() const override;
  cb::SimResponse read(cb::LinkId link, const cb::CBUUID& characteristic) override;

  void set_level(std::uint8_t level);
  void set_faults(BatteryFaults faults) { faults_ = std::move(faults); }

 private:
  Bytes value() const;

  MouseContext& mouse_;
  const bool present_;
  const bool notifies_;
  std::uint8_t level_;
  BatteryFaults faults_;
};

}  // namespace kestrival::sim
