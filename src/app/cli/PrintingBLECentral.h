#pragma once
// The Bluetooth central the puck central runs on in `dialgrove sync`, with every BLE-MIDI write
// printed as a JSON line on stdout, as the knob reads it, before it is handed on: {"event":"knob",
// "cc","value"} (and "channel" off channel 1), "label", "hostStatus", "meter", or "packet" with
// its hex when the knob would read none of those. Everything else passes through unchanged.

#include "app/cli/JSONLines.h"
#include "companion/PuckCentral.h"
#include "platform/BLECentral.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace dialgrove::cli {

// What one packet written to the knob's BLE-MIDI characteristic tells it, as the knob reads it.
nlohmann::ordered_json knobPacketJSON(std::span<const std::uint8_t> packet);

class PrintingBLECentral final : public platform::BLECentral {
public:
  explicit PrintingBLECentral(platform::BLECentral &inner) : inner_(inner) {}

  runtime::Subscription connectDelegate(platform::BLECentralDelegate &delegate) override {
    return inner_.connectDelegate(delegate);
  }
  platform::BLEManagerState state() const override { return inner_.state(); }
  void scanForPeripherals(const UUID &service) override { inner_.scanForPeripherals(service); }
  void stopScan() override { inner_.stopScan(); }
  bool isScanning() const override { return inner_.isScanning(); }
  std::vector<platform::BLEPeripheral>
  retrievePeripherals(std::span<const UUID> identifiers) override {
    return inner_.retrievePeripherals(identifiers);
  }
  void connect(const UUID &peripheral) override { inner_.connect(peripheral); }
  void cancelConnection(const UUID &peripheral) override { inner_.cancelConnection(peripheral); }
  platform::BLEPeripheralState peripheralState(const UUID &peripheral) const override {
    return inner_.peripheralState(peripheral);
  }
  std::optional<std::string> systemMIDISourceName(const UUID &peripheral) const override {
    return inner_.systemMIDISourceName(peripheral);
  }
  void discoverServices(const UUID &peripheral, std::span<const UUID> services) override {
    inner_.discoverServices(peripheral, services);
  }
  void discoverCharacteristics(const UUID &peripheral, const UUID &service,
                               std::span<const UUID> characteristics) override {
    inner_.discoverCharacteristics(peripheral, service, characteristics);
  }
  void readValue(const UUID &peripheral,
                 const platform::BLECharacteristic &characteristic) override {
    inner_.readValue(peripheral, characteristic);
  }
  void writeValue(const UUID &peripheral, const platform::BLECharacteristic &characteristic,
                  std::span<const std::uint8_t> value, platform::BLEWriteType type) override {
    if (characteristic.uuid == PuckCentral::attributes().bleMIDIDataIO) {
      printLine(knobPacketJSON(value));
    }
    inner_.writeValue(peripheral, characteristic, value, type);
  }
  void setNotifyValue(const UUID &peripheral, const platform::BLECharacteristic &characteristic,
                      bool enabled) override {
    inner_.setNotifyValue(peripheral, characteristic, enabled);
  }

private:
  platform::BLECentral &inner_;
};

} // namespace dialgrove::cli
