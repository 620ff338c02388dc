#pragma once
// The companion's one Bluetooth LE central and its only link to the puck.
//
// It finds the puck (by the BLE-MIDI service and the puck's name, or by the identifier of the
// puck adopted here), connects, discovers the BLE-MIDI, adoption, control and Device Information
// services, subscribes to what the puck notifies, and reconnects by itself when the link drops,
// after the computer wakes and when Bluetooth comes back. It is also the one writer of the
// BLE-MIDI characteristic and the one reader of the knob's packets: every knob Control Change
// goes to the echo guard and to onKnobCC, every decoded packet to the virtual MIDI source.
//
// Everything runs on the loop's thread: the central delivers its events there and the callers
// call in from there. No operation blocks and nothing throws; failures end in lastError. There
// is no time-out anywhere: connection requests stay pending until the central answers them.
// The seams and the USB detector must outlive the object; its subscriptions to their events end
// when it goes.
//
// The user's commands (adopt, set the model, unadopt, Wi-Fi, firmware updates, the update mode)
// return at once and report only through statusBanner, lastError and isBusy; the puck's answers
// come back as status updates. When the attached interface differs from the model an adopted
// puck reports, the puck is told the attached one: once per connection after its device info,
// and whenever the detector's model changes while connected.

#include "companion/AdoptionStore.h"
#include "companion/PuckConnectionState.h"
#include "companion/ScarlettUSBDetector.h"
#include "companion/VirtualMIDIEndpoint.h"
#include "core/AdoptionLimits.h"
#include "core/BLEMIDIDecoder.h"
#include "core/KnobEchoGuard.h"
#include "core/Model.h"
#include "core/ProvisionCommand.h"
#include "core/PuckAttributes.h"
#include "core/PuckDeviceInfo.h"
#include "core/PuckHardwareModel.h"
#include "core/PuckOTAConfigCommand.h"
#include "core/PuckOTAMode.h"
#include "core/PuckOTAStatus.h"
#include "core/PuckWiFiConfigCommand.h"
#include "core/PuckWiFiStatus.h"
#include "core/TessalumenControlUUID.h"
#include "core/TessalumenUUID.h"
#include "core/UUID.h"
#include "core/WiFiProvisionRequest.h"
#include "platform/BLECentral.h"
#include "platform/SystemLog.h"
#include "platform/WakeMonitor.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Published.h"
#include "runtime/Signal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace dialgrove {

class PuckCentral final : private platform::BLECentralDelegate {
public:
  // Window in which a knob CC holds back host writes of the same control.
  static constexpr double echoGuardWindowSeconds = 0.15;
  // Delay of the device-info read after an acknowledged provision command.
  static constexpr double deviceInfoRefreshSeconds = 0.25;
  // Operations that fail in a row, with no answer between them, before the connection counts
  // as failed: a link the stack still calls connected but that answers nothing is dropped and
  // made again (adopted puck) or given up for a new scan.
  static constexpr int maxConsecutiveFailures = 3;

  runtime::Signal<> changed;
  runtime::Published<PuckConnectionState> connectionState{changed, PuckConnectionState::scanning()};
  runtime::Published<std::optional<std::string>> connectedPeripheralName{changed};
  runtime::Published<std::optional<UUID>> connectedPeripheralID{changed};
  runtime::Published<std::optional<PuckDeviceInfo>> deviceInfo{changed};
  runtime::Published<bool> hasAdoptionService{changed, false};
  runtime::Published<bool> hasControlService{changed, false};
  runtime::Published<std::optional<PuckWiFiStatus>> wifiStatus{changed};
  runtime::Published<std::optional<PuckOTAStatus>> otaStatus{changed};
  // An adoption-service command is written and not yet acknowledged.
  runtime::Published<bool> isBusy{changed, false};
  runtime::Published<std::optional<std::string>> statusBanner{changed};
  runtime::Published<std::optional<std::string>> lastError{changed};
  runtime::Published<std::optional<std::string>> disModelNumber{changed};
  // The BLE-MIDI characteristic is known and its notifications were requested.
  runtime::Published<bool> isMIDILinkReady{changed, false};

  // Set by the sync coordinator; called on the loop's thread, and must not throw.
  std::function<void()> onMIDILinkReady;
  std::function<void(std::uint8_t cc, std::uint8_t value)> onKnobCC;
  // Every decoded knob packet, just before it goes to the virtual MIDI source (diagnostics).
  std::function<void(const MIDIMessageList &messages)> onKnobMIDI;
  // Every write completion of an adoption or control characteristic, with the error's
  // description when the puck refused it (diagnostics).
  std::function<void(const UUID &characteristic, const std::optional<std::string> &error)>
      onWriteCompleted;
  // Shared with the sync coordinator: knob CCs of the last 0.15 s, and the last value the host
  // wrote for each CC (forgotten at link ready and when the knob sends that CC).
  KnobEchoGuard echoGuard{echoGuardWindowSeconds};
  std::map<std::uint8_t, std::uint8_t> lastHostCCSent;

  PuckCentral(runtime::Loop &loop, platform::BLECentral &central, AdoptionStore &store,
              VirtualMIDIEndpoint &virtualMIDI, platform::WakeMonitor &wake,
              platform::SystemLog &log, ScarlettUSBDetector &usbDetector);
  ~PuckCentral() override;
  PuckCentral(const PuckCentral &) = delete;
  PuckCentral &operator=(const PuckCentral &) = delete;

  // The user's reconnect action: re-reads the device info of a connected puck, otherwise
  // re-arms the adopted reconnect and scans.
  void reconnectOrScan();
  // Connected to a puck that reports that no host has adopted it.
  bool isUnadoptedPuckConnected() const;

  // Writes one BLE-MIDI packet to the connected puck; false when it was dropped (no puck, not
  // connected, no BLE-MIDI characteristic). No splitting, no queueing, no retry.
  bool writeBLEMIDI(std::span<const std::uint8_t> packet);
  bool sendHostStatus(std::uint8_t state, std::uint8_t flags);

  // Adoption-service commands; each needs a connected puck with its control characteristic.
  void adoptConnectedPuck(Model model);
  void setModel(Model model);
  void unadoptConnectedPuck();
  // Tells the puck to enter its Wi-Fi update mode (on the given network, or its own access
  // point when the name is blank); its disconnect that follows is expected.
  void enterOTAMode(std::optional<std::string> ssid, std::optional<std::string> pass);

  // Control-service commands. sendWiFiConfig answers whether the settings were sent;
  // forgetWiFi answers the error text, absent when the command was written.
  WiFiProvisionRequest::Decision sendWiFiConfig(std::string_view ssid, std::string_view password);
  std::optional<std::string> forgetWiFi();
  void setOTAMode(PuckOTAMode mode);
  void checkOTAUpdate();
  void installOTAUpdate();

  // The hardware model to show (absent when nothing reports one and no puck is connected).
  std::optional<std::string> hardwareModel() const;
  // The connected puck is adopted, by this computer's identifier or by its host name.
  bool isAdoptedByThisMac() const;

  // The peripheral being connected to or connected, and its BLE-MIDI characteristic.
  const std::optional<UUID> &activePeripheral() const { return activePeripheral_; }
  const std::optional<platform::BLECharacteristic> &bleMIDICharacteristic() const {
    return bleMIDICharacteristic_;
  }

  // The attribute UUIDs used, parsed once.
  using Attributes = PuckAttributes;
  static const Attributes &attributes() { return PuckAttributes::standard(); }

private:
  // platform::BLECentralDelegate
  void centralDidUpdateState(platform::BLEManagerState state) override;
  void didDiscover(const platform::BLEPeripheral &peripheral,
                   const std::optional<std::string> &advertisedName) override;
  void didConnect(const platform::BLEPeripheral &peripheral) override;
  void didFailToConnect(const platform::BLEPeripheral &peripheral,
                        const std::optional<platform::BLEError> &error) override;
  void didDisconnect(const platform::BLEPeripheral &peripheral,
                     const std::optional<platform::BLEError> &error) override;
  void
  didDiscoverServices(const UUID &peripheral,
                      const Expected<std::vector<UUID>, platform::BLEError> &services) override;
  void didDiscoverCharacteristics(
      const UUID &peripheral, const UUID &service,
      const Expected<std::vector<platform::BLECharacteristic>, platform::BLEError> &found) override;
  void didUpdateValue(const UUID &peripheral, const platform::BLECharacteristic &characteristic,
                      std::span<const std::uint8_t> value,
                      const std::optional<platform::BLEError> &error) override;
  void didWriteValue(const UUID &peripheral, const platform::BLECharacteristic &characteristic,
                     const std::optional<platform::BLEError> &error) override;
  void didFailToWriteWithoutResponse(const UUID &peripheral,
                                     const platform::BLECharacteristic &characteristic,
                                     const platform::BLEError &error) override;
  void didUpdateNotificationState(const UUID &peripheral,
                                  const platform::BLECharacteristic &characteristic, bool enabled,
                                  const std::optional<platform::BLEError> &error) override;

  // Every answer on the active connection: a success resets the count of failures in a row;
  // the last of too many ends the connection (false: the caller stops, the link is going).
  void operationSucceeded(const UUID &peripheral);
  bool operationFailed(const UUID &peripheral, const platform::BLEError &error);
  void dropUnanswering(const std::string &reason);

  bool isPoweredOn() const;
  bool isActiveConnected() const;
  bool isAdopted(const UUID &peripheral) const;
  void startScanning();
  void armAdoptedReconnectIfNeeded();
  void handleWake();
  void handleDisconnected(const UUID &peripheral, const std::optional<platform::BLEError> &error);
  void linkReady(const platform::BLECharacteristic &characteristic);
  void handleInboundPacket(std::span<const std::uint8_t> value,
                           const std::optional<platform::BLEError> &error);
  void handleStatusUpdate(const platform::BLECharacteristic &characteristic,
                          std::span<const std::uint8_t> value,
                          const std::optional<platform::BLEError> &error);
  void sendProvisionCommand(const ProvisionCommand &command, bool isOTA,
                            const std::function<void()> &onQueued);
  void writeOTAConfigCommand(const PuckOTAConfigCommand &command, const std::string &banner);
  void autoSyncModelAfterDeviceInfo();
  void handleAttachedModel(const std::optional<Model> &model);
  void clearLinkState();

  runtime::Loop &loop_;
  platform::BLECentral &central_;
  AdoptionStore &store_;
  VirtualMIDIEndpoint &virtualMIDI_;
  platform::SystemLog &log_;
  ScarlettUSBDetector &usbDetector_;

  std::map<UUID, platform::BLEPeripheral> knownPeripherals_;
  // Advertised names, for a peripheral whose device name is not known.
  std::map<UUID, std::string> advertisedNames_;
  std::optional<UUID> activePeripheral_;
  std::optional<platform::BLECharacteristic> bleMIDICharacteristic_, deviceInfoCharacteristic_,
      controlCharacteristic_, wifiConfigCharacteristic_, wifiStatusCharacteristic_,
      otaConfigCharacteristic_;
  BLEMIDIDecoder bleMIDIDecoder_;
  bool pendingCommandIsOTA_ = false;
  bool autoSyncedModelThisConnection_ = false;
  int consecutiveFailures_ = 0;
  // Why this side ended the connection, reported when its disconnect arrives.
  std::optional<std::string> dropReason_;
  // The detector's last model, so that a repeated equal value is not a change.
  std::optional<Model> lastAttachedModel_;

  runtime::Subscription bleEvents_;
  runtime::Subscription wakeSubscription_;
  runtime::Subscription usbSubscription_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove
