#pragma once
// The simulated Zerin TX puck: a peripheral of the fake central that keeps docs/puck-contract.md.
//
// It advertises the BLE-MIDI service under its name and offers the BLE-MIDI data I/O
// characteristic (notify, write with and without response), the adoption service (device-info
// JSON, control provision), the control service (Wi-Fi config and status, OTA config) and the
// Device Information model number. Provision commands are applied and acknowledged; enter_ota
// makes it leave Bluetooth right after the acknowledgement. Wi-Fi joins and firmware updates
// play out on loop timers and are reported by notification.
//
// Tests and the demo turn its knob (turn(), sendPacket()) and read what the host wrote to it:
// the CC values it shows, its labels, the host status and the input meters, as the puck reads
// them. Loop thread only; add it to a fake::BLECentral before use.

#include "core/BLEMIDIHostEncoder.h"
#include "core/ProvisionCommand.h"
#include "core/PuckAttributes.h"
#include "core/PuckDeviceInfo.h"
#include "core/PuckLabelTarget.h"
#include "core/PuckOTAConfigCommand.h"
#include "core/PuckOTAStatus.h"
#include "core/PuckWiFiConfigCommand.h"
#include "core/PuckWiFiStatus.h"
#include "core/TessalumenControlUUID.h"
#include "core/TessalumenUUID.h"
#include "core/UUID.h"
#include "platform/fake/SimulatedPeripheral.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dialgrove::platform::fake {

class SimulatedPuck final : public SimulatedPeripheral {
public:
  struct Options {
    UUID identifier;
    std::optional<std::string> name = "Zerin TX";
    std::optional<std::string> advertisedName = "Zerin TX";
    bool adoptionService = true;
    bool controlService = true;
    // Without it the BLE-MIDI characteristic offers writes with response only.
    bool midiWriteWithoutResponse = true;
    std::optional<std::string> modelNumber = "ZTX-BATV2";
    PuckDeviceInfo deviceInfo{"0.4.2", false, 0, "", "ota_0", "ZTX-BATV2"};
    // Why a Wi-Fi join fails (absent: it succeeds), and the update a check finds (absent: none).
    std::optional<std::string> wifiJoinFailure;
    std::optional<std::string> availableFirmware;
    // Without it the Wi-Fi config characteristic offers writes without response only.
    bool wifiConfigWriteWithResponse = true;
    // The host identifier of an adoption made before (with deviceInfo.adopted), as a puck keeps
    // it across power cycles.
    std::optional<std::string> adoptedHostID;
  };

  // A Control Change the host wrote, as the puck read it.
  struct ControlChange {
    std::uint8_t channel = 1; // one-based
    std::uint8_t cc = 0;
    std::uint8_t value = 0;
    friend bool operator==(const ControlChange &, const ControlChange &) = default;
  };
  struct Meter {
    std::uint8_t level = 0;
    std::uint8_t peak = 0;
    std::uint8_t flags = 0;
    friend bool operator==(const Meter &, const Meter &) = default;
  };

  // Seconds a Wi-Fi join, an update check and each update step take; a download reports its
  // progress in quarters of its step.
  static constexpr double wifiJoinSeconds = 1.0;
  static constexpr double otaStepSeconds = 1.0;
  static constexpr const char *joinedIP = "192.168.1.42";
  static constexpr const char *leftBluetoothDescription =
      "The specified device has disconnected from us.";

  SimulatedPuck(runtime::Loop &loop, Options options);

  // Called after an adoption, a model change or a release was applied, so that whoever keeps the
  // puck's state across runs can store deviceInfo() and adoptedHostID().
  std::function<void()> onAdoptionChanged;

  // SimulatedPeripheral
  UUID identifier() const override { return options_.identifier; }
  std::optional<std::string> name() const override { return options_.name; }
  std::optional<std::string> advertisedName() const override { return options_.advertisedName; }
  const std::vector<Service> &services() const override { return services_; }
  Expected<std::vector<std::uint8_t>, BLEError> read(const UUID &characteristic) override;
  std::optional<BLEError> write(const UUID &characteristic, std::span<const std::uint8_t> value,
                                BLEWriteType type) override;
  void linkUp() override { linked_ = true; }
  void linkDown() override { linked_ = false; }

  // The knob: a turn is a Control Change notification, "80 80 Bn cc value".
  bool turn(std::uint8_t cc, std::uint8_t value, std::uint8_t channel = 1);
  // Any notification value, malformed ones included.
  bool sendPacket(std::span<const std::uint8_t> packet);

  // What the host wrote, as the puck shows it.
  const std::map<std::uint8_t, std::uint8_t> &ccValues() const { return ccValues_; }
  const std::vector<ControlChange> &controlChanges() const { return controlChanges_; }
  const std::map<PuckLabelTarget, std::string> &labels() const { return labels_; }
  const std::optional<BLEMIDIHostEncoder::HostStatusDecision> &hostStatus() const {
    return hostStatus_;
  }
  const std::vector<BLEMIDIHostEncoder::HostStatusDecision> &hostStatusHistory() const {
    return hostStatusHistory_;
  }
  const std::map<std::uint8_t, Meter> &meters() const { return meters_; }
  // BLE-MIDI values the puck could not read as one of the host's packets.
  const std::vector<std::vector<std::uint8_t>> &unreadablePackets() const {
    return unreadablePackets_;
  }
  std::size_t midiWriteCount() const { return midiWriteCount_; }

  // Its own state.
  const PuckDeviceInfo &deviceInfo() const { return options_.deviceInfo; }
  const std::optional<std::string> &adoptedHostID() const { return hostID_; }
  const std::vector<ProvisionCommand> &provisionCommands() const { return provisionCommands_; }
  const PuckWiFiStatus &wifiStatus() const { return wifiStatus_; }
  const PuckOTAStatus &otaStatus() const { return otaStatus_; }
  // Set once enter_ota was applied, until leaveUpdateMode().
  const std::optional<ProvisionCommand::EnterOTA> &updateMode() const { return updateMode_; }
  bool isLinked() const { return linked_; }

  // Back from the update mode: advertising again (after a departure still under way).
  void leaveUpdateMode();
  // Reads of `characteristic` answer these bytes instead of the puck's own record (absent: the
  // record again), to show what the host does with a damaged value.
  void setRawValue(const UUID &characteristic, std::optional<std::vector<std::uint8_t>> bytes);
  // Writes of `characteristic` are refused with this error and change nothing (absent: accepted
  // again).
  void setWriteError(const UUID &characteristic, std::optional<BLEError> error);
  // Replaces the model number (absent: the characteristic reads empty).
  void setModelNumber(std::optional<std::string> text) { options_.modelNumber = std::move(text); }

  // The attribute UUIDs of the table above, parsed once.
  using Attributes = PuckAttributes;
  static const Attributes &attributes() { return PuckAttributes::standard(); }

private:
  void readHostPacket(std::span<const std::uint8_t> packet);
  std::optional<BLEError> applyProvision(std::span<const std::uint8_t> value);
  std::optional<BLEError> applyWiFiConfig(std::span<const std::uint8_t> value);
  std::optional<BLEError> applyOTAConfig(std::span<const std::uint8_t> value);
  void notifyWiFiStatus();
  void notifyOTAStatus();
  void downloadStep(int progress);
  void later(double seconds, runtime::Work work);

  runtime::Loop &loop_;
  Options options_;
  std::vector<Service> services_;
  bool linked_ = false;
  std::map<std::uint8_t, std::uint8_t> ccValues_;
  std::vector<ControlChange> controlChanges_;
  std::map<PuckLabelTarget, std::string> labels_;
  std::optional<BLEMIDIHostEncoder::HostStatusDecision> hostStatus_;
  std::vector<BLEMIDIHostEncoder::HostStatusDecision> hostStatusHistory_;
  std::map<std::uint8_t, Meter> meters_;
  std::vector<std::vector<std::uint8_t>> unreadablePackets_;
  std::size_t midiWriteCount_ = 0;
  std::optional<std::string> hostID_;
  std::vector<ProvisionCommand> provisionCommands_;
  PuckWiFiStatus wifiStatus_{"disconnected", {}, {}, {}, {}};
  PuckOTAStatus otaStatus_;
  std::optional<ProvisionCommand::EnterOTA> updateMode_;
  std::map<UUID, std::vector<std::uint8_t>> rawValues_;
  std::map<UUID, BLEError> writeErrors_;
  std::vector<runtime::Timer> timers_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove::platform::fake
