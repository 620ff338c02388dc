#pragma once
// The Bluetooth LE central on Qt Bluetooth (BlueZ over D-Bus on Linux).
//
// Peripheral identifiers are made from the device address: a fixed prefix and the 48-bit
// address, so the same device has the same UUID on every run and every machine, and a stored
// UUID gives its address back (peripheralAddress) to reconnect without a scan.
//
// Manager state: no adapter or no BlueZ answering is `unsupported` (re-checked every few
// seconds, so a bluetoothd that starts later is picked up); an adapter switched off is
// `poweredOff`. A connection request stays pending as the seam promises: when BlueZ does not
// know the device yet or the attempt fails, the backend tries again each time the device is
// seen and every few seconds, until the request is cancelled or answered. Every event is posted
// to the loop. Loop thread (the Qt main thread) only.

#include "platform/BLECentral.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace dialgrove::platform::qt {

// The identifier of the device with this 48-bit address, and back; a UUID that was not made
// from an address gives absent.
UUID peripheralIdentifier(std::uint64_t address);
std::optional<std::uint64_t> peripheralAddress(const UUID &identifier);

class BLECentral final : public platform::BLECentral {
public:
  explicit BLECentral(runtime::Loop &loop);
  ~BLECentral() override;

  runtime::Subscription connectDelegate(BLECentralDelegate &delegate) override;
  BLEManagerState state() const override;
  void scanForPeripherals(const UUID &service) override;
  void stopScan() override;
  bool isScanning() const override;
  std::vector<BLEPeripheral> retrievePeripherals(std::span<const UUID> identifiers) override;
  void connect(const UUID &peripheral) override;
  void cancelConnection(const UUID &peripheral) override;
  BLEPeripheralState peripheralState(const UUID &peripheral) const override;
  void discoverServices(const UUID &peripheral, std::span<const UUID> services) override;
  void discoverCharacteristics(const UUID &peripheral, const UUID &service,
                               std::span<const UUID> characteristics) override;
  void readValue(const UUID &peripheral, const BLECharacteristic &characteristic) override;
  void writeValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                  std::span<const std::uint8_t> value, BLEWriteType type) override;
  void setNotifyValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                      bool enabled) override;

  class Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace dialgrove::platform::qt
