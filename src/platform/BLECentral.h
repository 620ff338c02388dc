#pragma once
// The Bluetooth LE central: the one way the companion reaches the puck. Shaped like the
// platform's own central: a manager state, a scan for one service, peripherals retrieved by
// identifier, connection requests, service and characteristic discovery, reads, writes with and
// without response and notifications, each answered later through a BLECentralDelegate.
//
// Peripheral identifiers are UUIDs that stay the same for one device on every run (a backend
// derives them from the device address where the platform has no identifiers of its own), so
// the stored identifier of an adopted puck finds it again. Attribute UUIDs are UUIDs too; short
// 16-bit forms ("180A") are expanded with the Bluetooth base UUID (UUID::parseAttribute()).
//
// Threads and lifetimes: every call is made on the loop's thread and every delegate event is
// delivered there, never from inside the call that caused it. Events go to the delegates
// connected at delivery time; a delegate whose Subscription is gone hears nothing more.
// Errors arrive as values (BLEError, with the platform's description); nothing throws.
// A connection request stays pending without a time limit until the peripheral answers, the
// request is cancelled or Bluetooth goes off. When the central leaves the powered-on state,
// every connection ends with a didDisconnect without error, then the new state is reported;
// calls other than state() made while not powered on are ignored.

#include "core/Expected.h"
#include "core/UUID.h"
#include "runtime/Signal.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::platform {

enum class BLEManagerState {
  unknown,
  resetting,
  unsupported,
  unauthorized,
  poweredOff,
  poweredOn,
};

enum class BLEPeripheralState {
  disconnected,
  connecting,
  connected,
  disconnecting,
};

enum class BLEWriteType {
  withResponse,
  withoutResponse,
};

struct BLECharacteristicProperties {
  bool read = false;
  bool write = false;
  bool writeWithoutResponse = false;
  bool notify = false;
  bool indicate = false;
  friend bool operator==(const BLECharacteristicProperties &,
                         const BLECharacteristicProperties &) = default;
};

// A characteristic of a connected peripheral, named by its service and its own UUID.
struct BLECharacteristic {
  UUID service;
  UUID uuid;
  BLECharacteristicProperties properties;
  friend bool operator==(const BLECharacteristic &, const BLECharacteristic &) = default;
};

// A failure reported by the Bluetooth stack; the description is the platform's text.
struct BLEError {
  std::string description;
  friend bool operator==(const BLEError &, const BLEError &) = default;
};

// A peripheral as the central knows it; `name` is its GAP device name when known.
struct BLEPeripheral {
  UUID identifier;
  std::optional<std::string> name;
  friend bool operator==(const BLEPeripheral &, const BLEPeripheral &) = default;
};

// Receives the central's events, on the loop's thread. Every event has an empty default.
class BLECentralDelegate {
public:
  virtual ~BLECentralDelegate() = default;

  virtual void centralDidUpdateState(BLEManagerState state) { (void)state; }
  // A peripheral offering the scanned service; `advertisedName` is the advertised local name.
  virtual void didDiscover(const BLEPeripheral &peripheral,
                           const std::optional<std::string> &advertisedName) {
    (void)peripheral;
    (void)advertisedName;
  }
  virtual void didConnect(const BLEPeripheral &peripheral) { (void)peripheral; }
  virtual void didFailToConnect(const BLEPeripheral &peripheral,
                                const std::optional<BLEError> &error) {
    (void)peripheral;
    (void)error;
  }
  // The link ended; `error` is absent when this side asked for it (or Bluetooth went off).
  virtual void didDisconnect(const BLEPeripheral &peripheral,
                             const std::optional<BLEError> &error) {
    (void)peripheral;
    (void)error;
  }
  // The services found among those asked for.
  virtual void didDiscoverServices(const UUID &peripheral,
                                   const Expected<std::vector<UUID>, BLEError> &services) {
    (void)peripheral;
    (void)services;
  }
  virtual void
  didDiscoverCharacteristics(const UUID &peripheral, const UUID &service,
                             const Expected<std::vector<BLECharacteristic>, BLEError> &found) {
    (void)peripheral;
    (void)service;
    (void)found;
  }
  // A read's answer or a notification; `value` is empty when the update carries none.
  virtual void didUpdateValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                              std::span<const std::uint8_t> value,
                              const std::optional<BLEError> &error) {
    (void)peripheral;
    (void)characteristic;
    (void)value;
    (void)error;
  }
  // The answer to a write with response.
  virtual void didWriteValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                             const std::optional<BLEError> &error) {
    (void)peripheral;
    (void)characteristic;
    (void)error;
  }
  // A write without response that the stack could not carry out (it is otherwise unanswered).
  virtual void didFailToWriteWithoutResponse(const UUID &peripheral,
                                             const BLECharacteristic &characteristic,
                                             const BLEError &error) {
    (void)peripheral;
    (void)characteristic;
    (void)error;
  }
  virtual void didUpdateNotificationState(const UUID &peripheral,
                                          const BLECharacteristic &characteristic, bool enabled,
                                          const std::optional<BLEError> &error) {
    (void)peripheral;
    (void)characteristic;
    (void)enabled;
    (void)error;
  }
};

class BLECentral {
public:
  // One event for the delegates: a call of one of their methods.
  using DelegateEvent = std::function<void(BLECentralDelegate &)>;

  virtual ~BLECentral() = default;

  // Sends the events to `delegate` while the Subscription lives (a member of the delegate), and
  // reports the current state to the delegates soon after.
  virtual runtime::Subscription connectDelegate(BLECentralDelegate &delegate) = 0;
  virtual BLEManagerState state() const = 0;

  // Scans for peripherals offering `service`, each reported once per scan, without time limit.
  virtual void scanForPeripherals(const UUID &service) = 0;
  virtual void stopScan() = 0;
  virtual bool isScanning() const = 0;

  // The peripherals among `identifiers` that the Bluetooth stack knows now, without a scan.
  virtual std::vector<BLEPeripheral> retrievePeripherals(std::span<const UUID> identifiers) = 0;

  // Requests a connection; it stays pending until the peripheral answers (didConnect or
  // didFailToConnect) or cancelConnection() is called (didDisconnect without error).
  virtual void connect(const UUID &peripheral) = 0;
  virtual void cancelConnection(const UUID &peripheral) = 0;
  virtual BLEPeripheralState peripheralState(const UUID &peripheral) const = 0;

  // Discovery on a connected peripheral; an empty list asks for everything.
  virtual void discoverServices(const UUID &peripheral, std::span<const UUID> services) = 0;
  virtual void discoverCharacteristics(const UUID &peripheral, const UUID &service,
                                       std::span<const UUID> characteristics) = 0;

  virtual void readValue(const UUID &peripheral, const BLECharacteristic &characteristic) = 0;
  // One value, not split; a write with response is answered by didWriteValue.
  virtual void writeValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                          std::span<const std::uint8_t> value, BLEWriteType type) = 0;
  virtual void setNotifyValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                              bool enabled) = 0;

  // The name of the system MIDI source through which the Bluetooth stack itself carries this
  // connected peripheral's BLE-MIDI (BlueZ's MIDI plugin does), absent when it comes over GATT.
  virtual std::optional<std::string> systemMIDISourceName(const UUID &peripheral) const {
    (void)peripheral;
    return std::nullopt;
  }

protected:
  BLECentral() = default;
  BLECentral(const BLECentral &) = delete;
  BLECentral &operator=(const BLECentral &) = delete;
};

// For backends: the delegates connected to one central.
class BLEDelegateList {
public:
  runtime::Subscription connect(BLECentralDelegate &delegate);
  // Runs the event for each delegate connected now.
  void call(const BLECentral::DelegateEvent &event) const;
  bool empty() const { return signal_.connectionCount() == 0; }

private:
  runtime::Signal<const BLECentral::DelegateEvent &> signal_;
};

} // namespace dialgrove::platform
