// The records between a BLE client and its CoreBluetooth worker: the commands, the device a
// search found, and the items of the client's notification channel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrival/base/crypto.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/base/sync/oneshot.hpp"
#include "kestrival/platform/corebluetooth.hpp"
#include "kestrival/transport/timings.hpp"
#include "kestrival/transport/transport_error.hpp"

namespace kestrival::transport::ble_macos {

using Bytes = std::vector<std::uint8_t>;

// The device a search found. Copies share the one peripheral reference.
struct FoundDevice {
  std::string name;  // its display name as the worker found it
  std::shared_ptr<platform::corebluetooth::CBPeripheral> peripheral;
  crypto::Uuid id;
};

namespace stream_item {
// One notification of a characteristic whose notifications are on.
struct Value {
  Bytes data;
  crypto::Uuid characteristic;
};
// The peripheral disconnected: "BLE 连接已断开" or "BLE 连接已断开: {}".
struct Disconnected {
  std::string text;
};
}  // namespace stream_item

using BleStreamItem = std::variant<stream_item::Value, stream_item::Disconnected>;

// The client's notification stream: items in the order the worker queued them; Closed once the
// worker has ended and everything queued was read, TimedOut at ctx's deadline. Throws
// sync::Cancelled when ctx is stopped.
struct NotificationStream {
  sync::mpsc::Receiver<BleStreamItem> receiver;

  Result<BleStreamItem, sync::RecvError> recv(const sync::Context& ctx) {
    return receiver.recv(ctx);
  }
};

template <class T>
using Reply = sync::oneshot::Sender<Result<T, TransportError>>;
struct Nothing {
  friend bool operator==(Nothing, Nothing) = default;
};

namespace command {
struct CheckReady {
  Reply<void> reply;
};
struct Find {
  std::optional<std::string> target;  // the configured peripheral identifier, untrimmed
  Timings::duration timeout;
  Reply<FoundDevice> reply;
};
struct Connect {
  std::shared_ptr<platform::corebluetooth::CBPeripheral> peripheral;
  crypto::Uuid id;
  Reply<void> reply;
};
struct DiscoverServices {
  std::vector<crypto::Uuid> services;
  Reply<std::vector<crypto::Uuid>> reply;
};
struct ReadChar {
  crypto::Uuid characteristic;
  Reply<Bytes> reply;
};
struct Subscribe {
  crypto::Uuid characteristic;
  Reply<void> reply;
};
struct Unsubscribe {
  crypto::Uuid characteristic;
  sync::oneshot::Sender<Nothing> reply;
};
struct WriteChar {
  crypto::Uuid characteristic;
  Bytes data;
  bool with_response = false;
  Reply<void> reply;
};
struct IsConnected {
  sync::oneshot::Sender<bool> reply;
};
struct Disconnect {
  sync::oneshot::Sender<Nothing> reply;
};
}  // namespace command

using CbCommand =
    std::variant<command::CheckReady, command::Find, command::Connect, command::DiscoverServices,
                 command::ReadChar, command::Subscribe, command::Unsubscribe, command::WriteChar,
                 command::IsConnected, command::Disconnect>;

}  // namespace kestrival::transport::ble_macos
