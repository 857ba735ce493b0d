// A central's delegates for tests of the Bluetooth LE port and the devices on the simulated
// radio: every callback becomes one line of text on a channel, in callback order. Header-only;
// its users link platform-corebluetooth.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/platform/corebluetooth.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::testkit {

namespace cb = platform::corebluetooth;

inline std::string hex_of(const std::optional<cb::Bytes>& bytes) {
  if (!bytes) return "nil";
  std::string out;
  for (auto b : *bytes)
    out += fmt::format("{:02x}", b);
  return out;
}

inline std::string error_of(const std::optional<cb::CBError>& error) {
  return error ? error->localized_description() : "nil";
}

// Both delegates. Lines: "state N", "discover NAME LOCAL_NAME SERVICE_COUNT" (99: no list),
// "connect STATE", "fail ERROR", "disconnect STATE ERROR", "services UUID... ERROR",
// "chars SERVICE8 CHAR8... ERROR", "value CHAR8 HEX ERROR", "notifying CHAR8 ON ERROR",
// "written CHAR8 ERROR"; ERROR is the description or "nil", CHAR8 the first 8 characters of
// the UUID string.
class BleRecorder final : public cb::CBCentralManagerDelegate, public cb::CBPeripheralDelegate {
 public:
  BleRecorder() {
    auto [tx, rx] = sync::mpsc::channel<std::string>();
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }

  void central_manager_did_update_state(cb::CBCentralManager& central) override {
    push(fmt::format("state {}", static_cast<int>(central.state())));
  }
  void did_discover_peripheral(cb::CBCentralManager&, const std::shared_ptr<cb::CBPeripheral>& p,
                               const cb::AdvertisementData& ad, int) override {
    last_discovered = p;
    push(fmt::format("discover {} {} {}", p->name().value_or("-"), ad.local_name.value_or("-"),
                     ad.service_uuids ? ad.service_uuids->size() : 99));
  }
  void did_connect_peripheral(cb::CBCentralManager&,
                              const std::shared_ptr<cb::CBPeripheral>& p) override {
    push(fmt::format("connect {}", static_cast<int>(p->state())));
  }
  void did_fail_to_connect_peripheral(cb::CBCentralManager&,
                                      const std::shared_ptr<cb::CBPeripheral>&,
                                      const std::optional<cb::CBError>& e) override {
    push("fail " + error_of(e));
  }
  void did_disconnect_peripheral(cb::CBCentralManager&, const std::shared_ptr<cb::CBPeripheral>& p,
                                 const std::optional<cb::CBError>& e) override {
    push(fmt::format("disconnect {} {}", static_cast<int>(p->state()), error_of(e)));
  }
  void did_discover_services(cb::CBPeripheral& p, const std::optional<cb::CBError>& e) override {
    std::string list;
    for (const auto& s : p.services().value_or(std::vector<std::shared_ptr<cb::CBService>>{}))
      list += " " + s->uuid().uuid_string();
    push("services" + list + " " + error_of(e));
  }
  void did_discover_characteristics_for_service(cb::CBPeripheral&,
                                                const std::shared_ptr<cb::CBService>& s,
                                                const std::optional<cb::CBError>& e) override {
    std::string list;
    for (const auto& c :
         s->characteristics().value_or(std::vector<std::shared_ptr<cb::CBCharacteristic>>{}))
      list += " " + c->uuid().uuid_string().substr(0, 8);
    push("chars " + s->uuid().uuid_string().substr(0, 8) + list + " " + error_of(e));
  }
  void did_update_value_for_characteristic(cb::CBPeripheral&,
                                           const std::shared_ptr<cb::CBCharacteristic>& c,
                                           const std::optional<cb::CBError>& e) override {
    push(fmt::format("value {} {} {}", c->uuid().uuid_string().substr(0, 8), hex_of(c->value()),
                     error_of(e)));
  }
  void did_update_notification_state_for_characteristic(
      cb::CBPeripheral&, const std::shared_ptr<cb::CBCharacteristic>& c,
      const std::optional<cb::CBError>& e) override {
    push(fmt::format("notifying {} {} {}", c->uuid().uuid_string().substr(0, 8), c->is_notifying(),
                     error_of(e)));
  }
  void did_write_value_for_characteristic(cb::CBPeripheral&,
                                          const std::shared_ptr<cb::CBCharacteristic>& c,
                                          const std::optional<cb::CBError>& e) override {
    push(fmt::format("written {} {}", c->uuid().uuid_string().substr(0, 8), error_of(e)));
  }

  // The next line, or "(none)" when nothing came within a real-time limit.
  std::string next() {
    auto got = rx_->recv(testkit::real_time_limit());
    return got ? *got : "(none)";
  }
  // Nothing more is queued.
  bool quiet() { return !rx_->try_recv().has_value(); }

  std::shared_ptr<cb::CBPeripheral> last_discovered;

 private:
  void push(std::string line) { (void)tx_->send(std::move(line)); }
  std::optional<sync::mpsc::Sender<std::string>> tx_;
  std::optional<sync::mpsc::Receiver<std::string>> rx_;
};

}  // namespace kestrival::testkit
