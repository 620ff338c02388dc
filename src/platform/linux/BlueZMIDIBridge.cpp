/*
 * Answers the calls for a device's BLE-MIDI service from an ALSA sequencer port and hands the rest
 * to the wrapped central. Peripheral::port decides which way a call goes: awaitPort() sets it
 * after a discovery that lacked the service, isBridged() tests it on later calls, and unbridge()
 * clears it when the connection ends or the radio is not powered on. One sequencer client and
 * port, opened on first need, serve all peripherals, and drain() sorts incoming events by their
 * source address. Answers made here go through deliver() and arrive later on the loop, while
 * events of the wrapped central are passed on at once.
 */
#include "platform/linux/BlueZMIDIBridge.h"

#include "core/PuckAttributes.h"
#include "platform/linux/BlueZMIDIPackets.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace dialgrove::platform::linux {

namespace {

const UUID &midiService() {
  return PuckAttributes::standard().bleMIDIService;
}
const UUID &midiDataIO() {
  return PuckAttributes::standard().bleMIDIDataIO;
}

// snd_strerror takes the negative result of an ALSA call, so callers pass the return value
// unchanged.
std::string alsaText(const char *what, int error) {
  return std::string(what) + ": " + snd_strerror(error);
}

} // namespace

BlueZMIDIBridge::BlueZMIDIBridge(runtime::Loop &loop, std::unique_ptr<platform::BLECentral> inner,
                                 AddressText addressOf, std::string sequencerName)
    : loop_(loop), inner_(std::move(inner)), addressOf_(std::move(addressOf)),
      sequencerName_(std::move(sequencerName)) {
  // Comes last, when the moved-in members are in place, because the wrapped central can call this
  // object once it is connected.
  innerEvents_ = inner_->connectDelegate(*this);
}

BlueZMIDIBridge::~BlueZMIDIBridge() {
  // The order matters: first the wrapped central stops calling in, then the watches go, whose
  // callback reads seq_, and only then is the handle closed, which closes the watched descriptors
  // too.
  innerEvents_ = {};
  watches_.clear();
  if (seq_ != nullptr) {
    snd_seq_close(seq_);
  }
}

runtime::Subscription BlueZMIDIBridge::connectDelegate(BLECentralDelegate &delegate) {
  auto subscription = delegates_.connect(delegate);
  // Posted, so the new delegate hears the state after this call has returned. The event goes to
  // the whole list, so delegates connected earlier hear it again, and the state is read when the
  // event runs.
  deliver([this](BLECentralDelegate &d) { d.centralDidUpdateState(inner_->state()); });
  return subscription;
}

// The event runs after the caller has returned, so it must own what it uses: callers capture
// copies, never their spans or references. The guard ties it to lifetime_, as it may still be
// queued when the bridge is destroyed.
void BlueZMIDIBridge::deliver(DelegateEvent event) {
  loop_.post(lifetime_.guard([this, event = std::move(event)] { delegates_.call(event); }));
}

BLECharacteristic BlueZMIDIBridge::bridgedCharacteristic() const {
  BLECharacteristicProperties properties;
  properties.writeWithoutResponse = true;
  properties.notify = true;
  return BLECharacteristic{midiService(), midiDataIO(), properties};
}

// Takes a service or a characteristic, so that one test serves all the calls. A device whose MIDI
// service came over GATT has no port here, and its calls go to the wrapped central.
bool BlueZMIDIBridge::isBridged(const UUID &peripheral, const UUID &uuid) const {
  auto it = peripherals_.find(peripheral);
  return it != peripherals_.end() && it->second.port &&
         (uuid == midiService() || uuid == midiDataIO());
}

// --- calls -------------------------------------------------------------------------------------

void BlueZMIDIBridge::cancelConnection(const UUID &peripheral) {
  // Dropped first, so that drain() no longer matches this device while the wrapped central takes
  // the connection down.
  unbridge(peripheral);
  inner_->cancelConnection(peripheral);
}

void BlueZMIDIBridge::discoverServices(const UUID &peripheral, std::span<const UUID> services) {
  Peripheral &p = peripherals_[peripheral];
  // Kept for didDiscoverServices(), whose arguments do not say what was asked for.
  p.requestedServices.assign(services.begin(), services.end());
  // A wait left from an earlier discovery would otherwise go on polling and answer beside this
  // one.
  p.portWait.cancel();
  inner_->discoverServices(peripheral, services);
}

void BlueZMIDIBridge::discoverCharacteristics(const UUID &peripheral, const UUID &service,
                                              std::span<const UUID> characteristics) {
  if (!isBridged(peripheral, service)) {
    inner_->discoverCharacteristics(peripheral, service, characteristics);
    return;
  }
  std::vector<BLECharacteristic> found;
  // An empty filter asks for every characteristic. A filter that does not name the data
  // characteristic is answered with an empty list, not with an error.
  if (characteristics.empty() || std::find(characteristics.begin(), characteristics.end(),
                                           midiDataIO()) != characteristics.end()) {
    found.push_back(bridgedCharacteristic());
  }
  deliver([peripheral, service, found = std::move(found)](BLECentralDelegate &d) {
    d.didDiscoverCharacteristics(peripheral, service, found);
  });
}

void BlueZMIDIBridge::readValue(const UUID &peripheral, const BLECharacteristic &characteristic) {
  if (!isBridged(peripheral, characteristic.uuid)) {
    inner_->readValue(peripheral, characteristic);
    return;
  }
  // A BLE-MIDI read answers an empty packet.
  deliver([peripheral, c = bridgedCharacteristic()](BLECentralDelegate &d) {
    d.didUpdateValue(peripheral, c, {}, std::nullopt);
  });
}

void BlueZMIDIBridge::writeValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                                 std::span<const std::uint8_t> value, BLEWriteType type) {
  if (!isBridged(peripheral, characteristic.uuid)) {
    inner_->writeValue(peripheral, characteristic, value, type);
    return;
  }
  // isBridged() has just found both the record and its port, so neither the lookup nor the
  // dereference can miss.
  const snd_seq_addr_t to = *peripherals_[peripheral].port;
  std::optional<std::string> failure;
  auto events = BlueZMIDIPackets::eventsOfHostPacket(value);
  if (!events) {
    failure = "snd_midi_event_new failed";
  }
  // One packet can hold several MIDI messages, each sent as its own event. The first failure ends
  // the loop, and the events before it have already gone out.
  for (std::size_t i = 0; events && !failure && i < events->events.size(); ++i) {
    snd_seq_event_t &event = events->events[i];
    snd_seq_ev_set_source(&event, static_cast<unsigned char>(port_));
    snd_seq_ev_set_dest(&event, to.client, to.port);
    // Direct means without a queue or a timestamp to wait for. Together with the unbuffered output
    // call below, no separate flush is needed.
    snd_seq_ev_set_direct(&event);
    // The handle is non-blocking, so a full sequencer pool comes back as an error here instead of
    // stalling the loop.
    if (const int result = snd_seq_event_output_direct(seq_, &event); result < 0) {
      failure = alsaText("snd_seq_event_output_direct", result);
    }
  }
  const BLECharacteristic c = bridgedCharacteristic();
  // A write with response is answered either way; one without response is heard of only when it
  // fails.
  if (type == BLEWriteType::withResponse) {
    const std::optional<BLEError> error =
        failure ? std::optional(BLEError{*failure}) : std::nullopt;
    deliver(
        [peripheral, c, error](BLECentralDelegate &d) { d.didWriteValue(peripheral, c, error); });
  } else if (failure) {
    deliver([peripheral, c, error = BLEError{*failure}](BLECentralDelegate &d) {
      d.didFailToWriteWithoutResponse(peripheral, c, error);
    });
  }
}

void BlueZMIDIBridge::setNotifyValue(const UUID &peripheral,
                                     const BLECharacteristic &characteristic, bool enabled) {
  if (!isBridged(peripheral, characteristic.uuid)) {
    inner_->setNotifyValue(peripheral, characteristic, enabled);
    return;
  }
  Peripheral &p = peripherals_[peripheral];
  std::optional<BLEError> error;
  // Asking for the state already in force makes no ALSA call but is still answered below.
  if (enabled != p.notifying) {
    const int result = enabled ? snd_seq_connect_from(seq_, port_, p.port->client, p.port->port)
                               : snd_seq_disconnect_from(seq_, port_, p.port->client, p.port->port);
    // ALSA returns -EBUSY when the subscription already exists, which is what enabling wanted, so
    // it counts as success. On other errors notifying keeps its old value.
    if (result < 0 && result != -EBUSY) {
      error =
          BLEError{alsaText(enabled ? "snd_seq_connect_from" : "snd_seq_disconnect_from", result)};
    } else {
      p.notifying = enabled;
    }
  }
  deliver([peripheral, c = bridgedCharacteristic(), enabled, error](BLECentralDelegate &d) {
    d.didUpdateNotificationState(peripheral, c, enabled, error);
  });
}

std::optional<std::string> BlueZMIDIBridge::systemMIDISourceName(const UUID &peripheral) const {
  auto it = peripherals_.find(peripheral);
  if (it == peripherals_.end() || !it->second.port) {
    return inner_->systemMIDISourceName(peripheral);
  }
  return it->second.portName;
}

// --- the plugin's port -------------------------------------------------------------------------

std::optional<std::string> BlueZMIDIBridge::openSequencer() {
  // The handle is kept for the life of the bridge. A failed try leaves seq_ null, so the next
  // discovery tries again.
  if (seq_ != nullptr) {
    return std::nullopt;
  }
  snd_seq_t *seq = nullptr;
  // Non-blocking, because drain() reads until nothing is left and would otherwise hang the loop on
  // the last read.
  int result = snd_seq_open(&seq, sequencerName_.c_str(), SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (result < 0) {
    return alsaText("snd_seq_open", result);
  }
  snd_seq_set_client_name(seq, "DialgroveCompanion BLE-MIDI");
  // WRITE lets events be delivered to this port; NO_EXPORT keeps third clients from routing other
  // ports to it.
  result =
      snd_seq_create_simple_port(seq, "knob", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                 SND_SEQ_PORT_TYPE_APPLICATION);
  if (result < 0) {
    // The handle is not yet in seq_, so the destructor would not close it.
    snd_seq_close(seq);
    return alsaText("snd_seq_create_simple_port", result);
  }
  seq_ = seq;
  port_ = result;
  const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
  // A negative count is an error code and would turn into a huge size in the cast.
  std::vector<pollfd> descriptors(static_cast<std::size_t>(std::max(count, 0)));
  const int filled = count > 0 ? snd_seq_poll_descriptors(seq_, descriptors.data(),
                                                          static_cast<unsigned int>(count), POLLIN)
                               : 0;
  for (int i = 0; i < filled; ++i) {
    watches_.push_back(
        loop_.watchReadable(descriptors[static_cast<std::size_t>(i)].fd, [this] { drain(); }));
  }
  return std::nullopt;
}

// Collects the ports of each sequencer client that bears one of the names the plugin may use for
// this device, and leaves the choice among them to BlueZMIDIPackets.
std::optional<BlueZMIDIPackets::SequencerPort>
BlueZMIDIBridge::findPluginPort(const UUID &peripheral, const Peripheral &p) {
  const auto names = BlueZMIDIPackets::pluginClientNames(p.name, addressOf_ ? addressOf_(peripheral)
                                                                            : std::nullopt);
  std::vector<BlueZMIDIPackets::SequencerPort> ports;
  snd_seq_client_info_t *client = nullptr;
  snd_seq_port_info_t *port = nullptr;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  // The query looks for the next higher number, so -1 makes client 0 the first candidate.
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq_, client) >= 0) {
    const std::string clientName = snd_seq_client_info_get_name(client);
    if (std::find(names.begin(), names.end(), clientName) == names.end()) {
      continue;
    }
    snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
    // Set back for each client; otherwise the search would go on from the last port number of the
    // client before.
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq_, port) >= 0) {
      const unsigned int caps = snd_seq_port_info_get_capability(port);
      ports.push_back({snd_seq_port_info_get_client(port), snd_seq_port_info_get_port(port),
                       clientName, snd_seq_port_info_get_name(port),
                       (caps & SND_SEQ_PORT_CAP_READ) != 0, (caps & SND_SEQ_PORT_CAP_WRITE) != 0});
    }
  }
  return BlueZMIDIPackets::findPluginPort(ports, names);
}

// One try at finding the port, first called by didDiscoverServices() and then by its own timer. It
// ends by reporting the services, failing the discovery or arming the next try; found holds the
// services BlueZ did show.
void BlueZMIDIBridge::awaitPort(const UUID &peripheral, std::vector<UUID> found) {
  auto it = peripherals_.find(peripheral);
  // The connection may have ended during the wait; the discovery then gets no answer from here.
  if (it == peripherals_.end() ||
      inner_->peripheralState(peripheral) != BLEPeripheralState::connected) {
    return;
  }
  Peripheral &p = it->second;
  std::optional<std::string> failure = openSequencer();
  if (!failure) {
    if (const auto plugin = findPluginPort(peripheral, p)) {
      snd_seq_addr_t address;
      address.client = static_cast<unsigned char>(plugin->client);
      address.port = static_cast<unsigned char>(plugin->port);
      p.port = address;
      p.portName = plugin->portName;
    }
  }
  // Also true when an earlier discovery on this connection found the port, even if this search did
  // not.
  if (p.port) {
    found.push_back(midiService());
    deliver([peripheral, found = std::move(found)](BLECentralDelegate &d) {
      d.didDiscoverServices(peripheral, found);
    });
    return;
  }
  // A sequencer that cannot be opened fails at once; only a missing port is waited for. With 5.0
  // and 0.2 seconds, a try at 4.9 still arms another, and the one at 5.1 gives up.
  if (!failure && loop_.now() - p.waitingSince < portWaitSeconds) {
    // The timer is held in the record so that discoverServices() and unbridge() can cancel it.
    p.portWait =
        loop_.after(portPollSeconds,
                    lifetime_.guard([this, peripheral, found] { awaitPort(peripheral, found); }));
    return;
  }
  std::string description = pluginWithoutPortDescription;
  if (failure) {
    description += " (" + *failure + ")";
  }
  // The discovery fails as a whole: the other services in found are not reported.
  deliver([peripheral, error = BLEError{description}](BLECentralDelegate &d) {
    d.didDiscoverServices(peripheral, Unexpected(error));
  });
}

// Can be called at any time, also for an unknown device or one without a port. The record stays,
// and with it the name, which the next search for the port needs.
void BlueZMIDIBridge::unbridge(const UUID &peripheral) {
  auto it = peripherals_.find(peripheral);
  if (it == peripherals_.end()) {
    return;
  }
  Peripheral &p = it->second;
  // The result is not looked at: the plugin may have removed its port already, and the record is
  // cleared either way.
  if (p.port && p.notifying && seq_ != nullptr) {
    snd_seq_disconnect_from(seq_, port_, p.port->client, p.port->port);
  }
  p.port.reset();
  p.notifying = false;
  p.portWait.cancel();
}

void BlueZMIDIBridge::drain() {
  // Bounds one turn. With 300 events waiting, 256 are read now and 44 in the turn posted at the
  // end, which returns once nothing is left.
  for (int n = 0; n < 256; ++n) {
    snd_seq_event_t *event = nullptr;
    const int result = snd_seq_event_input(seq_, &event);
    if (result < 0 || event == nullptr) {
      return; // -EAGAIN: drained; -ENOSPC: events were lost, the rest still comes
    }
    for (auto &[id, p] : peripherals_) {
      // The bridge's one port receives for all devices, so the source address tells whose event it
      // is. Events from a device that is not notifying are dropped.
      if (!p.port || !p.notifying || event->source.client != p.port->client ||
          event->source.port != p.port->port) {
        continue;
      }
      // Converted now, because the event lies in ALSA's input buffer and does not outlast the next
      // read, while the delivery runs later.
      auto packet = BlueZMIDIPackets::packetOfEvent(*event);
      if (packet.empty()) {
        continue;
      }
      deliver([peripheral = id, c = bridgedCharacteristic(),
               packet = std::move(packet)](BLECentralDelegate &d) {
        d.didUpdateValue(peripheral, c, packet, std::nullopt);
      });
    }
  }
  loop_.post(lifetime_.guard([this] { drain(); })); // a flood: the rest after other work
}

// --- events of the wrapped central -------------------------------------------------------------

void BlueZMIDIBridge::centralDidUpdateState(BLEManagerState state) {
  if (state != BLEManagerState::poweredOn) {
    for (auto &[id, p] : peripherals_) {
      // unbridge() erases nothing from the map, so the loop over it stays valid.
      unbridge(id);
    }
  }
  delegates_.call([state](BLECentralDelegate &d) { d.centralDidUpdateState(state); });
}

void BlueZMIDIBridge::didDiscover(const BLEPeripheral &peripheral,
                                  const std::optional<std::string> &advertisedName) {
  if (advertisedName && !advertisedName->empty()) {
    Peripheral &p = peripherals_[peripheral.identifier];
    // The first advertised name only fills a gap; a name that comes with didConnect() replaces it.
    if (!p.name) {
      p.name = advertisedName;
    }
  }
  delegates_.call([&peripheral, &advertisedName](BLECentralDelegate &d) {
    d.didDiscover(peripheral, advertisedName);
  });
}

void BlueZMIDIBridge::didConnect(const BLEPeripheral &peripheral) {
  Peripheral &p = peripherals_[peripheral.identifier];
  // A port found for an earlier connection may be gone or have another number by now, so each
  // connection starts without one.
  unbridge(peripheral.identifier);
  if (peripheral.name && !peripheral.name->empty()) {
    p.name = peripheral.name;
  }
  delegates_.call([&peripheral](BLECentralDelegate &d) { d.didConnect(peripheral); });
}

void BlueZMIDIBridge::didFailToConnect(const BLEPeripheral &peripheral,
                                       const std::optional<BLEError> &error) {
  unbridge(peripheral.identifier);
  delegates_.call([&](BLECentralDelegate &d) { d.didFailToConnect(peripheral, error); });
}

void BlueZMIDIBridge::didDisconnect(const BLEPeripheral &peripheral,
                                    const std::optional<BLEError> &error) {
  // Before the delegates hear of it, so that one which reconnects from its callback meets no port
  // of the old connection.
  unbridge(peripheral.identifier);
  delegates_.call([&](BLECentralDelegate &d) { d.didDisconnect(peripheral, error); });
}

void BlueZMIDIBridge::didDiscoverServices(const UUID &peripheral,
                                          const Expected<std::vector<UUID>, BLEError> &services) {
  auto it = peripherals_.find(peripheral);
  // An empty request means all services, so it includes MIDI.
  const bool wantedMIDI =
      it != peripherals_.end() &&
      (it->second.requestedServices.empty() ||
       std::find(it->second.requestedServices.begin(), it->second.requestedServices.end(),
                 midiService()) != it->second.requestedServices.end());
  // Errors, and discoveries that did show the MIDI service, are passed on unchanged below.
  if (services && wantedMIDI &&
      std::find(services.value().begin(), services.value().end(), midiService()) ==
          services.value().end()) {
    // BlueZ resolved the services without BLE-MIDI: its plugin holds it.
    it->second.waitingSince = loop_.now();
    awaitPort(peripheral, services.value());
    return;
  }
  delegates_.call([&](BLECentralDelegate &d) { d.didDiscoverServices(peripheral, services); });
}

void BlueZMIDIBridge::didDiscoverCharacteristics(
    const UUID &peripheral, const UUID &service,
    const Expected<std::vector<BLECharacteristic>, BLEError> &found) {
  // Delegates are called before this returns, so capturing the arguments by reference is enough,
  // unlike in deliver().
  delegates_.call(
      [&](BLECentralDelegate &d) { d.didDiscoverCharacteristics(peripheral, service, found); });
}

void BlueZMIDIBridge::didUpdateValue(const UUID &peripheral,
                                     const BLECharacteristic &characteristic,
                                     std::span<const std::uint8_t> value,
                                     const std::optional<BLEError> &error) {
  // Carries GATT values only; those from the sequencer port come through drain().
  delegates_.call(
      [&](BLECentralDelegate &d) { d.didUpdateValue(peripheral, characteristic, value, error); });
}

void BlueZMIDIBridge::didWriteValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                                    const std::optional<BLEError> &error) {
  delegates_.call(
      [&](BLECentralDelegate &d) { d.didWriteValue(peripheral, characteristic, error); });
}

void BlueZMIDIBridge::didFailToWriteWithoutResponse(const UUID &peripheral,
                                                    const BLECharacteristic &characteristic,
                                                    const BLEError &error) {
  delegates_.call([&](BLECentralDelegate &d) {
    d.didFailToWriteWithoutResponse(peripheral, characteristic, error);
  });
}

void BlueZMIDIBridge::didUpdateNotificationState(const UUID &peripheral,
                                                 const BLECharacteristic &characteristic,
                                                 bool enabled,
                                                 const std::optional<BLEError> &error) {
  // Leaves Peripheral::notifying alone, which tracks the subscription to the sequencer port and
  // not GATT notifications.
  delegates_.call([&](BLECentralDelegate &d) {
    d.didUpdateNotificationState(peripheral, characteristic, enabled, error);
  });
}

} // namespace dialgrove::platform::linux
