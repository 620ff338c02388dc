#pragma once
// The Bluetooth LE central for a BlueZ whose MIDI plugin is loaded (Debian's and Ubuntu's
// bluetoothd as installed). The plugin claims every BLE-MIDI service it connects to and BlueZ
// then hides that service from D-Bus, so a D-Bus central finds the knob's other services but
// not its MIDI. The plugin carries the MIDI itself, through an ALSA sequencer client named
// after the device (or its address) with one port "<name> Bluetooth": what the device notifies
// comes out of the port, and what is sent to the port is written to the device.
//
// This central wraps another (Qt Bluetooth on BlueZ) and passes everything through, except when
// a connected peripheral's service discovery asked for BLE-MIDI and did not get it: then it
// looks for the plugin's port of that device (waiting up to portWaitSeconds for the plugin to
// make it) and, when found, reports the BLE-MIDI service and its data characteristic (write
// without response, notify) as if BlueZ had shown them. Enabling notifications subscribes to
// the port; each event from it is notified as one BLE-MIDI packet; each packet written is sent
// to the port as the events it holds. The adoption, control and Device Information services
// stay on GATT. When no port appears, the discovery fails with a text that says what to change.
//
// The conversions and the port matching are BlueZMIDIPackets. Loop thread only; its own answers are
// posted to the loop like the wrapped central's.

#include "platform/BLECentral.h"
#include "platform/linux/BlueZMIDIPackets.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"

#include <alsa/asoundlib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove::platform::linux {

class BlueZMIDIBridge final : public platform::BLECentral, private BLECentralDelegate {
public:
  // How long the plugin may take, after BlueZ resolved the services, to make its port.
  static constexpr double portWaitSeconds = 5.0;
  static constexpr double portPollSeconds = 0.2;
  // The discovery's error when the plugin holds the service and made no port.
  static constexpr const char *pluginWithoutPortDescription =
      "BlueZ's MIDI plugin holds the knob's MIDI service but made no sequencer port for it. "
      "Load the ALSA sequencer (modprobe snd-seq) or start bluetoothd without the plugin "
      "(bluetoothd -P midi), then reconnect.";

  // The device address of a peripheral identifier as BlueZ writes it ("00:AA:01:01:00:01"),
  // the plugin's client name for a device without a known name.
  using AddressText = std::function<std::optional<std::string>(const UUID &peripheral)>;

  BlueZMIDIBridge(runtime::Loop &loop, std::unique_ptr<platform::BLECentral> inner,
                  AddressText addressOf = {}, std::string sequencerName = "default");
  ~BlueZMIDIBridge() override;

  runtime::Subscription connectDelegate(BLECentralDelegate &delegate) override;
  BLEManagerState state() const override { return inner_->state(); }
  void scanForPeripherals(const UUID &service) override { inner_->scanForPeripherals(service); }
  void stopScan() override { inner_->stopScan(); }
  bool isScanning() const override { return inner_->isScanning(); }
  std::vector<BLEPeripheral> retrievePeripherals(std::span<const UUID> identifiers) override {
    return inner_->retrievePeripherals(identifiers);
  }
  void connect(const UUID &peripheral) override { inner_->connect(peripheral); }
  void cancelConnection(const UUID &peripheral) override;
  BLEPeripheralState peripheralState(const UUID &peripheral) const override {
    return inner_->peripheralState(peripheral);
  }
  void discoverServices(const UUID &peripheral, std::span<const UUID> services) override;
  void discoverCharacteristics(const UUID &peripheral, const UUID &service,
                               std::span<const UUID> characteristics) override;
  void readValue(const UUID &peripheral, const BLECharacteristic &characteristic) override;
  void writeValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                  std::span<const std::uint8_t> value, BLEWriteType type) override;
  void setNotifyValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                      bool enabled) override;
  // The plugin's port ("<name> Bluetooth") while the peripheral's MIDI goes through it.
  std::optional<std::string> systemMIDISourceName(const UUID &peripheral) const override;

private:
  struct Peripheral {
    std::optional<std::string> name;
    std::vector<UUID> requestedServices;
    // The plugin's port, once found.
    std::optional<snd_seq_addr_t> port;
    std::string portName;
    bool notifying = false;
    runtime::Timer portWait;
    double waitingSince = 0;
  };

  // BLECentralDelegate of the wrapped central.
  void centralDidUpdateState(BLEManagerState state) override;
  void didDiscover(const BLEPeripheral &peripheral,
                   const std::optional<std::string> &advertisedName) override;
  void didConnect(const BLEPeripheral &peripheral) override;
  void didFailToConnect(const BLEPeripheral &peripheral,
                        const std::optional<BLEError> &error) override;
  void didDisconnect(const BLEPeripheral &peripheral,
                     const std::optional<BLEError> &error) override;
  void didDiscoverServices(const UUID &peripheral,
                           const Expected<std::vector<UUID>, BLEError> &services) override;
  void didDiscoverCharacteristics(
      const UUID &peripheral, const UUID &service,
      const Expected<std::vector<BLECharacteristic>, BLEError> &found) override;
  void didUpdateValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                      std::span<const std::uint8_t> value,
                      const std::optional<BLEError> &error) override;
  void didWriteValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                     const std::optional<BLEError> &error) override;
  void didFailToWriteWithoutResponse(const UUID &peripheral,
                                     const BLECharacteristic &characteristic,
                                     const BLEError &error) override;
  void didUpdateNotificationState(const UUID &peripheral, const BLECharacteristic &characteristic,
                                  bool enabled, const std::optional<BLEError> &error) override;

  void deliver(DelegateEvent event);
  bool isBridged(const UUID &peripheral, const UUID &characteristicOrService) const;
  void awaitPort(const UUID &peripheral, std::vector<UUID> found);
  std::optional<BlueZMIDIPackets::SequencerPort> findPluginPort(const UUID &peripheral,
                                                                const Peripheral &p);
  std::optional<std::string> openSequencer();
  void unbridge(const UUID &peripheral);
  void drain();
  BLECharacteristic bridgedCharacteristic() const;

  runtime::Loop &loop_;
  std::unique_ptr<platform::BLECentral> inner_;
  AddressText addressOf_;
  std::string sequencerName_;
  BLEDelegateList delegates_;
  runtime::Subscription innerEvents_;
  std::map<UUID, Peripheral> peripherals_;
  snd_seq_t *seq_ = nullptr;
  int port_ = -1;
  std::vector<runtime::ReadWatch> watches_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove::platform::linux
