/*
 * Runs the desktop side of a puck's Bluetooth link as a state machine driven by the central's
 * callbacks: scan or reconnect, connect, discover services, discover characteristics, then
 * exchange MIDI, status and commands. `activePeripheral_` names the one peripheral being connected
 * or in use, and answers about another peripheral are dropped. Characteristics are stored as
 * discovery finds them, and a command is refused with a `lastError` until its characteristic is
 * there. A disconnect clears the link state, then either asks for the adopted puck again or goes
 * back to scanning. Failed operations are counted along the way, and too many in a row make the
 * code drop the link itself so that it is built anew.
 */
#include "companion/PuckCentral.h"

#include "core/BLEMIDIHostEncoder.h"
#include "core/PuckNameMatcher.h"
#include "core/UTF8Text.h"
#include "platform/DesktopWords.h"

#include <array>
#include <utility>

namespace dialgrove {

using platform::BLECharacteristic;
using platform::BLEError;
using platform::BLEManagerState;
using platform::BLEPeripheralState;
using platform::BLEWriteType;

// `lastAttachedModel_` starts with the interface already plugged in, so a report of that same
// model is not taken for a change. The delegate is connected last, when the members its callbacks
// use are set up.
PuckCentral::PuckCentral(runtime::Loop &loop, platform::BLECentral &central, AdoptionStore &store,
                         VirtualMIDIEndpoint &virtualMIDI, platform::WakeMonitor &wake,
                         platform::SystemLog &log, ScarlettUSBDetector &usbDetector)
    : loop_(loop), central_(central), store_(store), virtualMIDI_(virtualMIDI), log_(log),
      usbDetector_(usbDetector), lastAttachedModel_(usbDetector.connectedInterface.get()) {
  // The subscriptions are members, so the captures of this cannot outlive the object.
  wakeSubscription_ = wake.onWake([this] { handleWake(); });
  usbSubscription_ = usbDetector_.connectedInterface.subscribe(
      [this](const std::optional<Model> &model) { handleAttachedModel(model); });
  // Nothing else happens until the central reports its state.
  bleEvents_ = central_.connectDelegate(*this);
}

PuckCentral::~PuckCentral() = default;

bool PuckCentral::isPoweredOn() const {
  return central_.state() == BLEManagerState::poweredOn;
}

// A set `activePeripheral_` is not enough, since it is also set while a connection is still
// pending. The central is asked for the real state, so this can differ from the published
// `connectionState`.
bool PuckCentral::isActiveConnected() const {
  return activePeripheral_ &&
         central_.peripheralState(*activePeripheral_) == BLEPeripheralState::connected;
}

// Without a stored adoption the optional is empty and equals no UUID, so the answer is false.
bool PuckCentral::isAdopted(const UUID &peripheral) const {
  return store_.adoptedPeripheralUUID.get() == peripheral;
}

// False until the Device Info record has been read and decoded, so a puck that has just connected
// is not yet reported as unadopted.
bool PuckCentral::isUnadoptedPuckConnected() const {
  return connectionState->is(PuckConnectionState::Kind::connected) && deviceInfo->has_value() &&
         !deviceInfo->value().adopted;
}

// Lifecycle ------------------------------------------------------------------------------------

void PuckCentral::centralDidUpdateState(BLEManagerState state) {
  switch (state) {
  case BLEManagerState::unknown:
    connectionState = PuckConnectionState::bluetoothUnavailable("Initializing Bluetooth…");
    return;
  case BLEManagerState::resetting:
    connectionState = PuckConnectionState::bluetoothUnavailable("Bluetooth is resetting…");
    return;
  case BLEManagerState::unsupported:
    connectionState = PuckConnectionState::bluetoothUnavailable(
        platform::DesktopWords::current().bluetoothUnsupported());
    return;
  case BLEManagerState::unauthorized:
    connectionState = PuckConnectionState::bluetoothUnavailable(
        platform::DesktopWords::current().bluetoothUnauthorized());
    return;
  case BLEManagerState::poweredOff:
    connectionState = PuckConnectionState::bluetoothUnavailable("Bluetooth is turned off");
    return;
  case BLEManagerState::poweredOn:
    // The reconnect is armed before the scan starts: it sets the state to reconnecting, which
    // `startScanning` then leaves in place. The scan still runs beside it, in case the adopted
    // puck cannot be retrieved.
    lastError = std::nullopt;
    armAdoptedReconnectIfNeeded();
    startScanning();
    return;
  }
  // Reached by a state value that has no case above, since each case returns.
  connectionState = PuckConnectionState::bluetoothUnavailable("Bluetooth unavailable");
}

void PuckCentral::startScanning() {
  if (!isPoweredOn() || isActiveConnected()) {
    return;
  }
  // Scanning also goes on behind a pending reconnect or a requested OTA mode. Those two states
  // tell the user more than "scanning", so they stay shown.
  const auto kind = connectionState->kind;
  if (kind != PuckConnectionState::Kind::reconnecting &&
      kind != PuckConnectionState::Kind::otaModeRequested) {
    connectionState = PuckConnectionState::scanning();
  }
  central_.scanForPeripherals(attributes().bleMIDIService);
}

// Asks the central for the adopted puck by its stored identifier, without waiting for an
// advertisement. Does nothing when Bluetooth is off or no puck is adopted.
void PuckCentral::armAdoptedReconnectIfNeeded() {
  const auto adopted = store_.adoptedPeripheralUUID.get();
  if (!isPoweredOn() || !adopted) {
    return;
  }
  const std::array<UUID, 1> wanted{*adopted};
  const auto found = central_.retrievePeripherals(wanted);
  // The system does not know the identifier. The scan has to find the puck then, and `didDiscover`
  // accepts it by identifier whatever its name.
  if (found.empty()) {
    return;
  }
  const platform::BLEPeripheral &peripheral = found.front();
  knownPeripherals_.insert_or_assign(peripheral.identifier, peripheral);
  // Set before the connection exists, so that `didDiscover` sees the pending attempt and does not
  // start a second one with another puck.
  activePeripheral_ = peripheral.identifier;
  connectionState = PuckConnectionState::reconnecting();
  central_.connect(peripheral.identifier);
}

// Filters scan results and connects to the first match. The adopted puck passes by identifier, so
// a changed or absent name does not shut it out; other peripherals need a known puck name, taken
// from the advertisement first and from the peripheral's own name otherwise.
void PuckCentral::didDiscover(const platform::BLEPeripheral &peripheral,
                              const std::optional<std::string> &advertisedName) {
  const std::string name = advertisedName.value_or(peripheral.name.value_or(""));
  if (!isAdopted(peripheral.identifier) && !PuckNameMatcher::isKnownPuckName(name)) {
    return;
  }
  knownPeripherals_.insert_or_assign(peripheral.identifier, peripheral);
  // Kept for `didConnect`, which falls back to it when the connected peripheral has no name of its
  // own.
  if (advertisedName) {
    advertisedNames_.insert_or_assign(peripheral.identifier, *advertisedName);
  }
  if (activePeripheral_) {
    const auto state = central_.peripheralState(*activePeripheral_);
    if (state == BLEPeripheralState::connected || state == BLEPeripheralState::connecting) {
      return; // the first acceptable puck wins; a pending adopted reconnect counts
    }
  }
  activePeripheral_ = peripheral.identifier;
  connectionState = PuckConnectionState::connecting();
  central_.stopScan();
  central_.connect(peripheral.identifier);
}

// Starts a connection from a clean slate, then asks for the four services. The rest follows from
// the answers: `didDiscoverServices`, `didDiscoverCharacteristics`, then the first reads.
void PuckCentral::didConnect(const platform::BLEPeripheral &peripheral) {
  const UUID &id = peripheral.identifier;
  knownPeripherals_.insert_or_assign(id, peripheral);
  activePeripheral_ = id;
  connectedPeripheralID = id;
  std::optional<std::string> name = peripheral.name;
  // The peripheral's own name comes first here, then the advertised one, then the fixed current
  // name. An empty string counts as absent, so the published name is not left blank on that
  // account.
  if (!name || name->empty()) {
    auto advertised = advertisedNames_.find(id);
    name = advertised != advertisedNames_.end() && !advertised->second.empty()
               ? advertised->second
               : std::string(PuckNameMatcher::currentName);
  }
  connectedPeripheralName = std::move(name);

  connectionState = PuckConnectionState::connected();
  hasAdoptionService = false;
  hasControlService = false;
  wifiStatus = std::nullopt;
  otaStatus = std::nullopt;

  // What belonged to the last connection must not leak into this one: an old OTA flag would make
  // the next drop look expected, an old sync flag would block the model sync, and an old drop
  // reason would make `operationFailed` and `dropUnanswering` ignore new failures.
  pendingCommandIsOTA_ = false;
  autoSyncedModelThisConnection_ = false;
  consecutiveFailures_ = 0;
  dropReason_.reset();
  bleMIDIDecoder_.reset();
  lastError = std::nullopt;

  central_.stopScan();
  disModelNumber = std::nullopt;

  const Attributes &a = attributes();
  const std::array<UUID, 4> services{a.bleMIDIService, a.adoptionService, a.controlService,
                                     a.deviceInformationService};
  central_.discoverServices(id, services);
}

// A failed attempt takes the same path as a lost connection, so an adopted puck is asked for again
// and another one gives way to scanning.
void PuckCentral::didFailToConnect(const platform::BLEPeripheral &peripheral,
                                   const std::optional<BLEError> &error) {
  handleDisconnected(peripheral.identifier, error);
}

void PuckCentral::didDisconnect(const platform::BLEPeripheral &peripheral,
                                const std::optional<BLEError> &error) {
  handleDisconnected(peripheral.identifier, error);
}

// Forgets what was learned over the link. The characteristics go too, which makes the command
// methods refuse until the next discovery. `activePeripheral_`, the shown name and identifier,
// `dropReason_` and `pendingCommandIsOTA_` are left alone, because `handleDisconnected` still
// needs them to decide what comes next.
void PuckCentral::clearLinkState() {
  bleMIDICharacteristic_.reset();
  isMIDILinkReady = false;
  deviceInfoCharacteristic_.reset();
  controlCharacteristic_.reset();
  wifiConfigCharacteristic_.reset();
  wifiStatusCharacteristic_.reset();
  otaConfigCharacteristic_.reset();
  deviceInfo = std::nullopt;
  disModelNumber = std::nullopt;
  wifiStatus = std::nullopt;
  otaStatus = std::nullopt;
  hasAdoptionService = false;
  hasControlService = false;
  isBusy = false;
  bleMIDIDecoder_.reset();
  consecutiveFailures_ = 0;
}

// Decides what follows a lost link. The adopted puck keeps its place as `activePeripheral_` and is
// connected again at once; another puck is forgotten and scanning resumes.
void PuckCentral::handleDisconnected(const UUID &peripheral, const std::optional<BLEError> &error) {
  // A puck told to enter OTA mode is expected to leave Bluetooth. Its disconnect is therefore
  // shown as OTA mode requested and not reported as an error.
  const bool otaExpected =
      pendingCommandIsOTA_ || connectionState->is(PuckConnectionState::Kind::otaModeRequested);
  clearLinkState();
  std::optional<std::string> reason = error ? std::optional(error->description) : std::nullopt;
  // When `dropUnanswering` ended the link, its reason replaces the stack's error, which would
  // describe only the cancellation. The exchange empties `dropReason_`, so the reason is used
  // once.
  if (dropReason_ && peripheral == activePeripheral_) {
    reason = std::exchange(dropReason_, std::nullopt);
  }
  if (reason && !otaExpected) {
    lastError = *reason;
  }
  if (isAdopted(peripheral)) {
    // The name and identifier stay shown while the reconnect is pending.
    connectionState =
        otaExpected ? PuckConnectionState::otaModeRequested() : PuckConnectionState::reconnecting();
    central_.connect(peripheral);
    return;
  }
  activePeripheral_.reset();
  connectedPeripheralID = std::nullopt;
  connectedPeripheralName = std::nullopt;
  connectionState =
      otaExpected ? PuckConnectionState::otaModeRequested() : PuckConnectionState::scanning();
  // Runs after `activePeripheral_` is cleared, so a newly discovered puck can be taken. If OTA
  // mode was requested, `startScanning` keeps that state shown.
  startScanning();
}

void PuckCentral::handleWake() {
  if (!isPoweredOn() || isActiveConnected()) {
    return;
  }
  armAdoptedReconnectIfNeeded();
  startScanning();
}

// On a live link this only reads Device Info again, which also gives the model sync another chance
// to run. Otherwise it starts over as at power-on: reconnect first, then scan.
void PuckCentral::reconnectOrScan() {
  if (!isPoweredOn()) {
    return;
  }
  lastError = std::nullopt;
  if (isActiveConnected()) {
    if (deviceInfoCharacteristic_) {
      central_.readValue(*activePeripheral_, *deviceInfoCharacteristic_);
    }
    return;
  }
  armAdoptedReconnectIfNeeded();
  startScanning();
}

// Discovery ------------------------------------------------------------------------------------

void PuckCentral::didDiscoverServices(const UUID &peripheral,
                                      const Expected<std::vector<UUID>, BLEError> &services) {
  // An empty `activePeripheral_` differs from each UUID, so late answers are also dropped when no
  // peripheral is active.
  if (peripheral != activePeripheral_) {
    return; // a peripheral given up meanwhile
  }
  if (!services) {
    // Nothing can be done on a connection without its services: it is made again.
    lastError = services.error().description;
    // One failure is enough here; the count of consecutive failures is not consulted.
    dropUnanswering(services.error().description);
    return;
  }
  operationSucceeded(peripheral);
  const Attributes &a = attributes();
  // Each known service is asked only for the characteristics used here. The services are optional:
  // a puck without one simply never yields its characteristics, and the commands that need them
  // refuse.
  for (const UUID &service : services.value()) {
    if (service == a.bleMIDIService) {
      const std::array<UUID, 1> wanted{a.bleMIDIDataIO};
      central_.discoverCharacteristics(peripheral, service, wanted);
    } else if (service == a.adoptionService) {
      hasAdoptionService = true;
      const std::array<UUID, 2> wanted{a.deviceInfo, a.controlProvision};
      central_.discoverCharacteristics(peripheral, service, wanted);
    } else if (service == a.deviceInformationService) {
      const std::array<UUID, 1> wanted{a.modelNumber};
      central_.discoverCharacteristics(peripheral, service, wanted);
    } else if (service == a.controlService) {
      hasControlService = true;
      const std::array<UUID, 3> wanted{a.wifiConfig, a.wifiStatus, a.otaConfig};
      central_.discoverCharacteristics(peripheral, service, wanted);
    }
  }
}

void PuckCentral::didDiscoverCharacteristics(
    const UUID &peripheral, const UUID &service,
    const Expected<std::vector<BLECharacteristic>, BLEError> &found) {
  (void)service;
  if (peripheral != activePeripheral_) {
    return;
  }
  // Unlike failed service discovery, this drops the link only when it completes a run of failures.
  // Until then the other services stay usable.
  if (!found) {
    lastError = found.error().description;
    operationFailed(peripheral, found.error());
    return;
  }
  operationSucceeded(peripheral);
  const Attributes &a = attributes();
  for (const BLECharacteristic &c : found.value()) {
    if (c.uuid == a.bleMIDIDataIO) {
      linkReady(c);
    } else if (c.uuid == a.deviceInfo) {
      deviceInfoCharacteristic_ = c;
      central_.readValue(peripheral, c);
    } else if (c.uuid == a.modelNumber) {
      central_.readValue(peripheral, c);
    } else if (c.uuid == a.controlProvision) {
      controlCharacteristic_ = c;
    } else if (c.uuid == a.wifiConfig) {
      wifiConfigCharacteristic_ = c;
    } else if (c.uuid == a.wifiStatus) {
      // A notification reports later changes only, so the current value is read once as well. The
      // OTA characteristic below is handled the same way.
      wifiStatusCharacteristic_ = c;
      central_.setNotifyValue(peripheral, c, true);
      central_.readValue(peripheral, c);
    } else if (c.uuid == a.otaConfig) {
      otaConfigCharacteristic_ = c;
      central_.setNotifyValue(peripheral, c, true);
      central_.readValue(peripheral, c);
    }
  }
}

// MIDI -----------------------------------------------------------------------------------------

void PuckCentral::linkReady(const BLECharacteristic &characteristic) {
  bleMIDICharacteristic_ = characteristic;
  central_.setNotifyValue(*activePeripheral_, characteristic, true);
  // The record of controller values sent belongs to the previous link and does not describe what
  // this one has received.
  lastHostCCSent.clear();
  // Kept after a disconnect: the stack removes its port then, and makes the same one again.
  virtualMIDI_.setLinkSourceName(central_.systemMIDISourceName(*activePeripheral_));
  isMIDILinkReady = true;
  if (onMIDILinkReady) {
    onMIDILinkReady();
  }
}

// Prefers writes without response, which do not wait for an acknowledgement for each packet. True
// means that the packet was handed to the central, not that the puck received it; false means
// there is no link or no MIDI characteristic.
bool PuckCentral::writeBLEMIDI(std::span<const std::uint8_t> packet) {
  if (!isActiveConnected() || !bleMIDICharacteristic_) {
    return false;
  }
  const BLEWriteType type = bleMIDICharacteristic_->properties.writeWithoutResponse
                                ? BLEWriteType::withoutResponse
                                : BLEWriteType::withResponse;
  central_.writeValue(*activePeripheral_, *bleMIDICharacteristic_, packet, type);
  return true;
}

bool PuckCentral::sendHostStatus(std::uint8_t state, std::uint8_t flags) {
  return writeBLEMIDI(BLEMIDIHostEncoder::encodeHostStatus(state, flags));
}

void PuckCentral::handleInboundPacket(std::span<const std::uint8_t> value,
                                      const std::optional<BLEError> &error) {
  if (error) {
    lastError = error->description;
    return;
  }
  if (value.empty()) {
    return;
  }
  // One packet can hold several messages, or none that are complete. The decoder lives across
  // packets and is reset on connect and disconnect, so state from one link does not reach the
  // next.
  const MIDIMessageList messages = bleMIDIDecoder_.decode(value);
  if (messages.empty()) {
    return;
  }
  // Read once, so the control changes of one packet share one time in the echo guard.
  const double now = loop_.now();
  for (const MIDIMessage &m : messages) {
    // Only Control Change messages take part in the bookkeeping below; the others still reach
    // `onKnobMIDI` and the virtual port after the loop.
    if ((m.status & 0xF0) != 0xB0) {
      continue;
    }
    // The low four bits of the status hold the channel counted from 0, while the guard gets it
    // counted from 1: status 0xB2 gives 2 + 1, channel 3. This is recorded before the callbacks
    // and the virtual port see the message, so an echo they cause meets a guard that already knows
    // it.
    echoGuard.recordKnobCC(static_cast<std::uint8_t>((m.status & 0x0F) + 1), m.data1, m.data2, now);
    lastHostCCSent.erase(m.data1);
    if (onKnobCC) {
      onKnobCC(m.data1, m.data2);
    }
  }
  if (onKnobMIDI) {
    onKnobMIDI(messages);
  }
  virtualMIDI_.send(messages);
}

// Receives both answers to reads and notifications. The failure count is settled first; if this
// error made the link drop, the value is not processed further and the reason reaches `lastError`
// with the disconnect.
void PuckCentral::didUpdateValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                                 std::span<const std::uint8_t> value,
                                 const std::optional<BLEError> &error) {
  if (peripheral != activePeripheral_) {
    return;
  }
  if (!error) {
    operationSucceeded(peripheral);
  } else if (!operationFailed(peripheral, *error)) {
    return; // the connection is being dropped
  }
  if (characteristic.uuid == attributes().bleMIDIDataIO) {
    handleInboundPacket(value, error);
  } else {
    handleStatusUpdate(characteristic, value, error);
  }
}

// Status and commands --------------------------------------------------------------------------

void PuckCentral::handleStatusUpdate(const BLECharacteristic &characteristic,
                                     std::span<const std::uint8_t> value,
                                     const std::optional<BLEError> &error) {
  const Attributes &a = attributes();
  const UUID &uuid = characteristic.uuid;
  if (error) {
    // A puck without a readable model number is shown with the default model.
    if (uuid != a.modelNumber) {
      lastError = error->description;
    }
    return;
  }
  if (uuid == a.deviceInfo) {
    // A record that does not parse leaves the previous `deviceInfo` in place and only sets the
    // error.
    auto record = PuckDeviceInfo::decode(value);
    if (!record) {
      lastError = "Failed to parse Device Info JSON: " + record.error().description;
      return;
    }
    // Must be stored before the sync call below, which compares the puck's model and adoption from
    // `deviceInfo`.
    deviceInfo = std::move(record).value();
    lastError = std::nullopt;
    autoSyncModelAfterDeviceInfo();
  } else if (uuid == a.modelNumber) {
    if (auto text = PuckHardwareModel::parseModelNumberString(value)) {
      log_.log("Zerin TX DIS Model Number (0x2A24): " + *text);
      disModelNumber = std::move(text);
    }
  } else if (uuid == a.wifiStatus) {
    if (auto status = PuckWiFiStatus::decode(value)) {
      // `s` refers into `status`, so the log line has to be built before the value is moved out. A
      // status that does not decode is skipped and the last good one stays.
      const PuckWiFiStatus &s = status.value();
      log_.log("Tessalumen Wi-Fi status: state=" + s.state + " ssid=" + s.ssid.value_or("") +
               " ip=" + s.ip.value_or(""));
      wifiStatus = std::move(status).value();
    }
  } else if (uuid == a.otaConfig) {
    if (auto status = PuckOTAStatus::decode(value)) {
      const PuckOTAStatus &s = status.value();
      log_.log("Tessalumen OTA status: current=" + s.current.value_or("") +
               " latest=" + s.latest.value_or("") + " mode=" + s.mode.value_or("") +
               " state=" + s.state + " progress=" + std::to_string(s.progress.value_or(0)));
      otaStatus = std::move(status).value();
    }
  }
}

// Handles the answer to a write with response. Besides reporting the result it starts the read
// that shows the effect: Wi-Fi status after a Wi-Fi write, Device Info a little later after an
// adoption or model command.
void PuckCentral::didWriteValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                                const std::optional<BLEError> &error) {
  if (peripheral != activePeripheral_) {
    return;
  }
  if (!error) {
    operationSucceeded(peripheral);
  } else if (!operationFailed(peripheral, *error)) {
    return; // the connection is being dropped
  }
  const Attributes &a = attributes();
  isBusy = false;
  if (characteristic.uuid == a.wifiConfig) {
    if (error) {
      lastError = "Puck rejected the Wi-Fi settings: " + error->description;
      log_.error("Zerin TX Wi-Fi provision write failed: " + error->description);
    } else {
      log_.log("Zerin TX Wi-Fi provision write acknowledged by puck");
      if (wifiStatusCharacteristic_) {
        central_.readValue(peripheral, *wifiStatusCharacteristic_);
      }
    }
  } else if (error) {
    // Covers a failed write to a characteristic other than the Wi-Fi one. In the branch below, an
    // OTA command gets no delayed read because the puck is about to leave the link.
    lastError = "Command write failed: " + error->description;
  } else if (characteristic.uuid == a.controlProvision && !pendingCommandIsOTA_) {
    // Every acknowledgement has its own read; a disconnect meanwhile leaves nothing to read.
    loop_
        .after(deviceInfoRefreshSeconds, lifetime_.guard([this] {
          // The lifetime guard keeps the callback from running once this object is gone; the check
          // here is for a link lost during the delay.
          if (activePeripheral_ && deviceInfoCharacteristic_) {
            central_.readValue(*activePeripheral_, *deviceInfoCharacteristic_);
          }
        }))
        .detach();
  }
  // Cleared only after the branch above has looked at it. A later disconnect is still recognised
  // as expected through the OTA state that `enterOTAMode` has set.
  pendingCommandIsOTA_ = false;
  if (onWriteCompleted) {
    onWriteCompleted(characteristic.uuid,
                     error ? std::optional<std::string>(error->description) : std::nullopt);
  }
}

// Such a write has no acknowledgement, so a failure counts towards dropping the link but does not
// touch `isBusy` or call `onWriteCompleted`.
void PuckCentral::didFailToWriteWithoutResponse(const UUID &peripheral,
                                                const BLECharacteristic &characteristic,
                                                const BLEError &error) {
  (void)characteristic;
  if (peripheral == activePeripheral_) {
    operationFailed(peripheral, error);
  }
}

void PuckCentral::didUpdateNotificationState(const UUID &peripheral,
                                             const BLECharacteristic &characteristic, bool enabled,
                                             const std::optional<BLEError> &error) {
  (void)characteristic;
  (void)enabled;
  if (peripheral != activePeripheral_) {
    return;
  }
  if (error) {
    operationFailed(peripheral, *error);
  } else {
    operationSucceeded(peripheral);
  }
}

// Failing connections ----------------------------------------------------------------------------

void PuckCentral::operationSucceeded(const UUID &peripheral) {
  if (peripheral == activePeripheral_) {
    consecutiveFailures_ = 0;
  }
}

// Returns whether the caller should go on handling the error: false means that the link is being
// dropped. A failure on another peripheral, or without a live link, is not counted.
bool PuckCentral::operationFailed(const UUID &peripheral, const BLEError &error) {
  if (peripheral != activePeripheral_ || !isActiveConnected() || dropReason_) {
    return !dropReason_;
  }
  // The increment comes first, so the failure that reaches the maximum is itself the one that
  // drops the link. With a maximum of 3, two failures return true and the third drops.
  if (++consecutiveFailures_ < maxConsecutiveFailures) {
    return true;
  }
  dropUnanswering("The puck stopped answering (" + error.description + ")");
  return false;
}

// Only cancels the connection; the reconnect or scan follows in `handleDisconnected`. A reason
// already set means a cancellation is under way, so a second call does nothing.
void PuckCentral::dropUnanswering(const std::string &reason) {
  if (!activePeripheral_ || !isActiveConnected() || dropReason_) {
    return;
  }
  log_.log("Tessalumen BLE: " + reason + "; the connection is dropped and made again");
  // Set before the cancellation, so that the disconnect callback finds the reason even if it comes
  // at once.
  dropReason_ = reason;
  central_.cancelConnection(*activePeripheral_);
}

// The common path of the adoption, model and OTA commands. `onQueued` runs only when the write has
// been handed over, before this method returns and without waiting for the acknowledgement, so
// callers can capture their locals by reference. After a refusal it does not run and the banner
// stays as it was.
void PuckCentral::sendProvisionCommand(const ProvisionCommand &command, bool isOTA,
                                       const std::function<void()> &onQueued) {
  if (!isActiveConnected() || !controlCharacteristic_) {
    lastError = "Adoption Control characteristic is not ready.";
    return;
  }
  auto payload = command.encodeJSON();
  if (!payload) {
    lastError = payload.error().description();
    return;
  }
  isBusy = true;
  lastError = std::nullopt;
  // Set before the write, so an acknowledgement or a disconnect that follows finds the right kind
  // of command.
  pendingCommandIsOTA_ = isOTA;
  central_.writeValue(*activePeripheral_, *controlCharacteristic_, payload.value(),
                      BLEWriteType::withResponse);
  onQueued();
}

// Both arguments are optional. A network name is trimmed and a blank one counts as absent: " Home
// " becomes "Home", and " " leaves only the SoftAP. The password keeps its spaces, as they may be
// part of it; only an empty one is dropped.
void PuckCentral::enterOTAMode(std::optional<std::string> ssid, std::optional<std::string> pass) {
  if (ssid) {
    ssid = UTF8Text::trimWhitespaceAndNewlines(*ssid);
    if (ssid->empty()) {
      ssid.reset();
    }
  }
  if (pass && pass->empty()) {
    pass.reset();
  }
  const std::string banner =
      ssid ? "Entering Wi-Fi OTA mode on " + *ssid +
                 " (fallback: " + std::string(AdoptionLimits::defaultSoftAPSSID) + ")"
           : "Entering Wi-Fi OTA mode (SoftAP " + std::string(AdoptionLimits::defaultSoftAPSSID) +
                 " at " + std::string(AdoptionLimits::defaultSoftAPHost) + ")";
  sendProvisionCommand(ProvisionCommand::enterOTA(ssid, pass), true, [&] {
    connectionState = PuckConnectionState::otaModeRequested();
    statusBanner = banner;
  });
}

void PuckCentral::adoptConnectedPuck(Model model) {
  // Gives a clearer message when there is no puck at all. A puck whose connection is still pending
  // passes this test and is refused in `sendProvisionCommand`.
  if (!activePeripheral_) {
    lastError = "No Zerin TX puck is currently connected.";
    return;
  }
  const UUID peripheral = *activePeripheral_;
  sendProvisionCommand(ProvisionCommand::adopt(store_.hostID(), store_.localHostName(), model),
                       false, [&] {
                         store_.saveAdoption(peripheral);
                         statusBanner = "Adopted for " + displayName(model);
                       });
}

void PuckCentral::setModel(Model model) {
  sendProvisionCommand(ProvisionCommand::setModel(model), false,
                       [&] { statusBanner = "Synced model to " + displayName(model); });
}

void PuckCentral::unadoptConnectedPuck() {
  sendProvisionCommand(ProvisionCommand::unadopt(), false, [&] {
    store_.clearAdoption();
    statusBanner = "Puck unadopted (BLE bonds cleared on device)";
  });
}

namespace {

// Prefers the acknowledged write, the reverse of `writeBLEMIDI`, because `didWriteValue` can then
// report whether the puck took the command.
BLEWriteType writeTypeFor(const BLECharacteristic &characteristic) {
  return characteristic.properties.write ? BLEWriteType::withResponse
                                         : BLEWriteType::withoutResponse;
}

std::string_view writeTypeName(BLEWriteType type) {
  switch (type) {
  case BLEWriteType::withResponse:
    return "withResponse";
  case BLEWriteType::withoutResponse:
    return "withoutResponse";
  }
  return "withResponse";
}

} // namespace

// `WiFiProvisionRequest::evaluate` judges the input and the link; this method carries out the
// decision and returns it. The published state must also be connected, so the settings are refused
// once OTA mode has been requested, even if the link is still up.
WiFiProvisionRequest::Decision PuckCentral::sendWiFiConfig(std::string_view ssid,
                                                           std::string_view password) {
  const bool connected =
      isActiveConnected() && connectionState->is(PuckConnectionState::Kind::connected);
  WiFiProvisionRequest::Decision decision = WiFiProvisionRequest::evaluate(
      ssid, password, connected, wifiConfigCharacteristic_.has_value());
  const auto *send = decision.send();
  if (send == nullptr) {
    const std::string message = decision.rejectionMessage().value_or("");
    lastError = message;
    log_.warning("Zerin TX Wi-Fi provision rejected: " + message);
    return decision;
  }
  // The lines below dereference both optionals, so they are tested here and not inferred from the
  // decision.
  if (!activePeripheral_ || !wifiConfigCharacteristic_) {
    const std::string message(WiFiProvisionRequest::serviceMissingMessage);
    lastError = message;
    return {WiFiProvisionRequest::Decision::Rejected{message}};
  }
  lastError = std::nullopt;
  statusBanner = WiFiProvisionRequest::sendingMessage(send->ssid);
  const BLEWriteType type = writeTypeFor(*wifiConfigCharacteristic_);
  // Logs the size and kind of the write, not the payload, which carries the network's credentials.
  log_.log("Zerin TX Wi-Fi provision: writing " + std::to_string(send->payload.size()) +
           " bytes (" + std::string(writeTypeName(type)) + ")");
  central_.writeValue(*activePeripheral_, *wifiConfigCharacteristic_, send->payload, type);
  // Asks for the outcome straight after the write. Without a status characteristic the
  // configuration characteristic is read in its place.
  central_.readValue(*activePeripheral_, wifiStatusCharacteristic_ ? *wifiStatusCharacteristic_
                                                                   : *wifiConfigCharacteristic_);
  return decision;
}

// Returns nothing when the command was handed over, and otherwise the message that was also put in
// `lastError`. The puck's own answer comes later, through `didWriteValue` or a status update.
std::optional<std::string> PuckCentral::forgetWiFi() {
  auto failed = [this](std::string message) -> std::optional<std::string> {
    lastError = message;
    return message;
  };
  if (!activePeripheral_ || !isActiveConnected() ||
      !connectionState->is(PuckConnectionState::Kind::connected)) {
    return failed(std::string(WiFiProvisionRequest::notConnectedMessage));
  }
  if (!wifiConfigCharacteristic_) {
    return failed(std::string(WiFiProvisionRequest::serviceMissingMessage));
  }
  auto payload = PuckWiFiConfigCommand::forget().encode();
  if (!payload) {
    return failed("Failed to encode forget Wi-Fi command: " + payload.error().description);
  }
  lastError = std::nullopt;
  statusBanner = "Clearing Wi-Fi credentials on puck…";
  central_.writeValue(*activePeripheral_, *wifiConfigCharacteristic_, payload.value(),
                      writeTypeFor(*wifiConfigCharacteristic_));
  return std::nullopt;
}

// The common path of the three OTA settings commands. Unlike `sendProvisionCommand` it leaves
// `isBusy` and `connectionState` alone, since the link is meant to stay; progress arrives as
// updates of `otaStatus`.
void PuckCentral::writeOTAConfigCommand(const PuckOTAConfigCommand &command,
                                        const std::string &banner) {
  if (!isActiveConnected() || !otaConfigCharacteristic_) {
    lastError = "Puck OTA control service is not ready.";
    return;
  }
  auto payload = command.encode();
  if (!payload) {
    lastError = "Failed to encode OTA command: " + payload.error().description;
    return;
  }
  lastError = std::nullopt;
  statusBanner = banner;
  central_.writeValue(*activePeripheral_, *otaConfigCharacteristic_, payload.value(),
                      writeTypeFor(*otaConfigCharacteristic_));
}

void PuckCentral::setOTAMode(PuckOTAMode mode) {
  writeOTAConfigCommand(PuckOTAConfigCommand::setMode(mode),
                        "OTA mode set to " + std::string(displayName(mode)));
}

void PuckCentral::checkOTAUpdate() {
  writeOTAConfigCommand(PuckOTAConfigCommand::check(), "Checking for firmware updates on puck…");
}

void PuckCentral::installOTAUpdate() {
  writeOTAConfigCommand(PuckOTAConfigCommand::install(),
                        "Starting wireless firmware update on puck…");
}

// Passes the link state along with both sources of the model name, because either source may be
// absent, for example just after connecting.
std::optional<std::string> PuckCentral::hardwareModel() const {
  const auto &info = deviceInfo.get();
  return PuckHardwareModel::resolve(disModelNumber.get(), info ? info->hw : std::nullopt,
                                    std::nullopt,
                                    connectionState->is(PuckConnectionState::Kind::connected));
}

// The puck must first say that it is adopted; after that, either a matching identifier or a
// matching host name is enough. The host name covers a puck whose identifier is not the stored
// one.
bool PuckCentral::isAdoptedByThisMac() const {
  const auto &info = deviceInfo.get();
  if (!info || !info->adopted) {
    return false;
  }
  const auto &connected = connectedPeripheralID.get();
  const auto &adopted = store_.adoptedPeripheralUUID.get();
  if (connected && adopted && *connected == *adopted) {
    return true;
  }
  // Without the first test, an empty host in the record would match an empty local name.
  return !info->host.empty() && info->host == store_.localHostName();
}

// Model sync -----------------------------------------------------------------------------------

void PuckCentral::autoSyncModelAfterDeviceInfo() {
  const auto attached = usbDetector_.connectedInterface.get();
  if (autoSyncedModelThisConnection_ || !attached || !isAdoptedByThisMac() ||
      deviceInfo->value().model == rawValue(*attached)) {
    return;
  }
  // The acknowledgement of `setModel` leads to another Device Info read, which ends up here again.
  // Without this flag, a puck that kept reporting another model would be sent the command over and
  // over.
  autoSyncedModelThisConnection_ = true;
  setModel(*attached);
}

// Follows the interface being plugged in or swapped during a connection. This path ignores the
// once-per-connection flag, so each real change can send a command.
void PuckCentral::handleAttachedModel(const std::optional<Model> &model) {
  if (model == lastAttachedModel_) {
    return;
  }
  // Recorded even when nothing can be sent. Unplugging stores an empty value, so plugging the same
  // model in again counts as a change.
  lastAttachedModel_ = model;
  if (!model || !connectionState->is(PuckConnectionState::Kind::connected) ||
      !isAdoptedByThisMac() || !deviceInfo->has_value() ||
      deviceInfo->value().model == rawValue(*model) || !controlCharacteristic_) {
    return;
  }
  setModel(*model);
}

} // namespace dialgrove
