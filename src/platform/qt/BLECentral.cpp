/*
 * Implements a Bluetooth LE central on Qt, with extra D-Bus calls to BlueZ for links that BlueZ
 * keeps open. The public methods work through Impl, which holds one Link per peripheral and one
 * ServiceOps per service in use. Handlers of controller and service signals first check that the
 * sender is still the current object, then update the link and post events to the delegates
 * through deliver(). One discovery agent serves both scans and pending connections, and
 * updateAgent() starts or stops it as they change. Leaving poweredOn ends every link and the scan,
 * so callers must ask again afterwards.
 */
#include "platform/qt/BLECentral.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyController>
#include <QLowEnergyDescriptor>
#include <QLowEnergyService>
#include <QUuid>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dialgrove::platform::qt {

namespace {

// D1A1C0DE-B1E0-8000-8000-xxxxxxxxxxxx: a version-8 (vendor) UUID whose last six bytes are the
// device address.
constexpr std::array<std::uint8_t, 10> addressPrefix{0xD1, 0xA1, 0xC0, 0xDE, 0xB1,
                                                     0xE0, 0x80, 0x00, 0x80, 0x00};

// How often a pending connection and a missing adapter are looked at again.
constexpr double retrySeconds = 5.0;
// How long BlueZ may hold a connection attempt connected with its services unresolved. BlueZ
// keeps such a link for as long as the controller keeps it (its own ATT time-out, 30 s, only
// ends the ATT channel), and Qt waits for the services without limit.
constexpr double resolveSeconds = 8.0;
constexpr const char *unexpectedDisconnect = "The peripheral disconnected.";

// Both conversions pass the 16 bytes in RFC 4122 order, the order in which a UUID is written, so
// no byte swapping is needed on any platform.
QBluetoothUuid toQt(const UUID &uuid) {
  const auto &b = uuid.bytes();
  return QBluetoothUuid(QUuid::fromRfc4122(
      QByteArrayView(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()))));
}

UUID fromQt(const QBluetoothUuid &uuid) {
  const QByteArray raw = uuid.toRfc4122();
  UUID::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size() && i < static_cast<std::size_t>(raw.size()); ++i) {
    bytes[i] = static_cast<std::uint8_t>(raw[static_cast<qsizetype>(i)]);
  }
  return UUID(bytes);
}

std::optional<std::string> nameOf(const QBluetoothDeviceInfo &info) {
  const QString name = info.name();
  if (name.isEmpty()) {
    return std::nullopt;
  }
  return name.toStdString();
}

BLECharacteristicProperties propertiesOf(const QLowEnergyCharacteristic &c) {
  const auto p = c.properties();
  BLECharacteristicProperties out;
  out.read = p.testFlag(QLowEnergyCharacteristic::Read);
  out.write = p.testFlag(QLowEnergyCharacteristic::Write);
  out.writeWithoutResponse = p.testFlag(QLowEnergyCharacteristic::WriteNoResponse);
  out.notify = p.testFlag(QLowEnergyCharacteristic::Notify);
  out.indicate = p.testFlag(QLowEnergyCharacteristic::Indicate);
  return out;
}

BLEError errorText(const QString &text, const char *fallback) {
  return BLEError{text.isEmpty() ? std::string(fallback) : text.toStdString()};
}

} // namespace

// Puts the low 48 bits of the address, highest byte first, behind the fixed prefix: 0x112233445566
// gives D1A1C0DE-B1E0-8000-8000-112233445566. For i = 0 the shift is 40, which picks 0x11. Bits
// above the 48th are dropped. The same address gives the same identifier in each run, so a stored
// one can be used again.
UUID peripheralIdentifier(std::uint64_t address) {
  UUID::Bytes bytes{};
  std::copy(addressPrefix.begin(), addressPrefix.end(), bytes.begin());
  for (int i = 0; i < 6; ++i) {
    bytes[static_cast<std::size_t>(10 + i)] =
        static_cast<std::uint8_t>((address >> (8 * (5 - i))) & 0xFF);
  }
  return UUID(bytes);
}

// The reverse of peripheralIdentifier(): checks the ten prefix bytes, then shifts in the last six,
// so an identifier ending in 112233445566 gives 0x112233445566 again. One with another prefix
// carries no address.
std::optional<std::uint64_t> peripheralAddress(const UUID &identifier) {
  const auto &bytes = identifier.bytes();
  if (!std::equal(addressPrefix.begin(), addressPrefix.end(), bytes.begin())) {
    return std::nullopt;
  }
  std::uint64_t address = 0;
  for (std::size_t i = 10; i < 16; ++i) {
    address = (address << 8) | bytes[i];
  }
  return address;
}

// Entries of links_ are not erased while this object lives, so a Link pointer or reference stays
// valid across the calls below; a link that ended is kept as disconnected. A controller pointer
// has no such promise: it is null when no attempt or connection is active, and handlers compare it
// with the sender.
class BLECentral::Impl {
public:
  explicit Impl(runtime::Loop &loop) : loop_(loop) {
    // Decide the BlueZ D-Bus central once and for good, also when bluetoothd starts later.
    if (qEnvironmentVariableIsEmpty("BLUETOOTH_FORCE_DBUS_LE_VERSION")) {
      // Set before openAdapter() creates the first Qt Bluetooth object here. A non-empty value
      // from the environment is left alone.
      qputenv("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.66");
    }
    openAdapter();
    retry_ = runtime::every(loop_, retrySeconds, [this] { recheck(); });
  }

  // Deletes the controllers at once, together with their service objects, whose signal handlers
  // still hold a plain pointer to this object.
  ~Impl() {
    for (auto &[id, link] : links_) {
      dropControllerNow(link);
    }
    delete agent_;
    delete local_;
  }

  // One service object and the requests waiting on it. Each request is recorded before the Qt call
  // that starts it, so an answer given during that call already finds it.
  struct ServiceOps {
    QLowEnergyService *service = nullptr;
    std::vector<std::vector<UUID>> characteristicRequests;
    std::deque<UUID> reads;                  // reads awaiting an answer, oldest first
    std::deque<UUID> writes;                 // writes with response awaiting an answer
    std::optional<UUID> lastWithoutResponse; // Qt answers these only when they fail
    std::deque<std::pair<UUID, bool>> notifies;
  };
  // What is known of one peripheral. wanted says that a connect() is still in force; controller
  // can be null while wanted is true, namely between two attempts. state stays connecting over all
  // these attempts, so the delegate hears nothing of those that fail and are retried.
  struct Link {
    QBluetoothDeviceInfo info;
    QLowEnergyController *controller = nullptr;
    BLEPeripheralState state = BLEPeripheralState::disconnected;
    bool wanted = false;
    // Set after the one immediate retry of a connect() call; later attempts wait for recheck() or
    // a sighting of the device.
    bool quickRetryUsed = false;
    // BlueZ is being asked to end its connection to the device; no attempt until it answered.
    bool releasing = false;
    runtime::Timer resolveTimer;
    // The last error of a connected link, kept as the reason to give when it then drops.
    std::optional<BLEError> linkError;
    std::vector<UUID> requestedServices;
    std::map<UUID, ServiceOps> services;
  };

  // --- events ---------------------------------------------------------------------------------

  void deliver(DelegateEvent event) {
    // Posted, not called here, so a delegate may call back into the central without meeting a
    // half-finished change. The guard drops an event that is still waiting when this object is
    // destroyed.
    loop_.post(lifetime_.guard([this, event = std::move(event)] { delegates_.call(event); }));
  }

  // --- adapter and state ----------------------------------------------------------------------

  void openAdapter() {
    // recheck() comes here again every 5 seconds while there is no valid adapter; setState()
    // ignores an unchanged state, so the repeated tries send no events.
    delete local_;
    local_ = new QBluetoothLocalDevice();
    if (!local_->isValid()) {
      setState(BLEManagerState::unsupported);
      return;
    }
    QObject::connect(local_, &QBluetoothLocalDevice::hostModeStateChanged, local_,
                     [this](QBluetoothLocalDevice::HostMode mode) { applyHostMode(mode); });
    applyHostMode(local_->hostMode());
  }

  void applyHostMode(QBluetoothLocalDevice::HostMode mode) {
    // Every mode other than powered off counts as on; whether the host is connectable or
    // discoverable makes no difference to a central.
    setState(mode == QBluetoothLocalDevice::HostPoweredOff ? BLEManagerState::poweredOff
                                                           : BLEManagerState::poweredOn);
  }

  void setState(BLEManagerState state) {
    if (state == state_) {
      return;
    }
    // Links end while state_ still reads poweredOn, so endLink() may start the agent again through
    // updateAgent(); that is why the scan is cleared and the agent stopped after the loop. Links
    // still connecting also get a didDisconnect event, and all of these are posted before the
    // state change.
    if (state_ == BLEManagerState::poweredOn) {
      for (auto &[id, link] : links_) {
        link.wanted = false;
        if (link.state != BLEPeripheralState::disconnected) {
          endLink(id, link, std::nullopt);
        }
      }
      scanService_.reset();
      stopAgent();
    }
    state_ = state;
    // A delegate connected later hears the state from connectDelegate().
    if (!delegates_.empty()) {
      deliver([state](BLECentralDelegate &d) { d.centralDidUpdateState(state); });
    }
  }

  void recheck() {
    if (local_ == nullptr || !local_->isValid()) {
      openAdapter();
      return;
    }
    // Pending connections whose last attempt ended get a new one; attempt() itself refuses those
    // that are still being released.
    for (auto &[id, link] : links_) {
      if (link.wanted && link.controller == nullptr) {
        attempt(id, link);
      }
    }
  }

  // --- scanning -------------------------------------------------------------------------------

  bool needsAgent() const {
    if (state_ != BLEManagerState::poweredOn) {
      return false;
    }
    if (scanService_) {
      return true;
    }
    // A pending connection needs the agent as well: seen() starts a new attempt when the device
    // shows up, and BlueZ has to learn of an unknown device first.
    return std::any_of(links_.begin(), links_.end(), [](const auto &entry) {
      return entry.second.wanted && entry.second.state != BLEPeripheralState::connected;
    });
  }

  void updateAgent() {
    if (!needsAgent()) {
      stopAgent();
      return;
    }
    if (agent_ == nullptr) {
      agent_ = new QBluetoothDeviceDiscoveryAgent();
      agent_->setLowEnergyDiscoveryTimeout(0); // until stopped
      QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, agent_,
                       [this](const QBluetoothDeviceInfo &info) { seen(info); });
      QObject::connect(
          agent_, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, agent_,
          [this](const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields) { seen(info); });
      QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::finished, agent_,
                       [this] { restartAgentLater(); });
      QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::errorOccurred, agent_,
                       [this](QBluetoothDeviceDiscoveryAgent::Error error) { agentFailed(error); });
    }
    if (!agent_->isActive()) {
      agent_->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    }
  }

  void stopAgent() {
    if (agent_ != nullptr && agent_->isActive()) {
      agent_->stop();
    }
  }

  void restartAgentLater() {
    // updateAgent() decides again when the timer fires, so nothing starts if the scan or the last
    // pending connection has ended by then.
    restartAgent_ = loop_.after(0.5, lifetime_.guard([this] { updateAgent(); }));
  }

  void agentFailed(QBluetoothDeviceDiscoveryAgent::Error error) {
    // Adapter and permission errors become the manager's state, which ends the scan and the links.
    // The rest are treated as passing and only delay the next start by 5 seconds.
    switch (error) {
    case QBluetoothDeviceDiscoveryAgent::PoweredOffError:
      setState(BLEManagerState::poweredOff);
      return;
    case QBluetoothDeviceDiscoveryAgent::InvalidBluetoothAdapterError:
    case QBluetoothDeviceDiscoveryAgent::UnsupportedPlatformError:
    case QBluetoothDeviceDiscoveryAgent::UnsupportedDiscoveryMethod:
      setState(BLEManagerState::unsupported);
      return;
    case QBluetoothDeviceDiscoveryAgent::MissingPermissionsError:
      setState(BLEManagerState::unauthorized);
      return;
    case QBluetoothDeviceDiscoveryAgent::NoError:
    case QBluetoothDeviceDiscoveryAgent::InputOutputError:
    case QBluetoothDeviceDiscoveryAgent::LocationServiceTurnedOffError:
    case QBluetoothDeviceDiscoveryAgent::UnknownError:
      break;
    }
    restartAgent_ = loop_.after(retrySeconds, lifetime_.guard([this] { updateAgent(); }));
  }

  void seen(const QBluetoothDeviceInfo &info) {
    // Devices that only do classic Bluetooth are skipped; dual-mode ones carry the LE flag too and
    // pass.
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) {
      return;
    }
    const UUID id = peripheralIdentifier(info.address().toUInt64());
    seen_[id] = info;
    if (auto it = links_.find(id); it != links_.end()) {
      it->second.info = info;
      if (it->second.wanted && it->second.controller == nullptr) {
        attempt(id, it->second);
      }
    }
    // A device is marked as reported only once it lists the wanted service. One seen first without
    // service UUIDs can therefore still be reported by a later update, and then just once per
    // scan.
    if (!scanService_ || reported_.contains(id) ||
        !info.serviceUuids().contains(toQt(*scanService_))) {
      return;
    }
    reported_.insert(id);
    deliver([this, peripheral = BLEPeripheral{id, nameOf(info)},
             name = nameOf(info)](BLECentralDelegate &d) {
      // The scan may have been stopped between posting and delivery; no discovery is reported
      // then.
      if (scanService_) {
        d.didDiscover(peripheral, name);
      }
    });
  }

  // --- connections ----------------------------------------------------------------------------

  Link *find(const UUID &id) {
    auto it = links_.find(id);
    return it == links_.end() ? nullptr : &it->second;
  }

  Link *connectedLink(const UUID &id) {
    Link *link = find(id);
    return link != nullptr && link->state == BLEPeripheralState::connected &&
                   link->controller != nullptr
               ? link
               : nullptr;
  }

  std::optional<QBluetoothDeviceInfo> infoFor(const UUID &id) const {
    // A device not seen in this run can still be addressed, because the identifier carries its
    // address. The LE flag is set by hand, as no sighting supplied it.
    if (auto it = seen_.find(id); it != seen_.end()) {
      return it->second;
    }
    const auto address = peripheralAddress(id);
    if (!address) {
      return std::nullopt;
    }
    QBluetoothDeviceInfo info(QBluetoothAddress(*address), QString(), 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    return info;
  }

  // Starts a connection that stays pending without a time limit until it succeeds, is cancelled,
  // is refused for lack of permission or the adapter goes away. Calling it while one is pending
  // allows another quick retry but keeps a running attempt; for a connected peripheral it does
  // nothing and sends no event.
  void connect(const UUID &id) {
    if (state_ != BLEManagerState::poweredOn) {
      return;
    }
    Link *link = find(id);
    if (link == nullptr) {
      const auto info = infoFor(id);
      if (!info) {
        deliver([peripheral = BLEPeripheral{id, std::nullopt}](BLECentralDelegate &d) {
          d.didFailToConnect(peripheral, BLEError{"Unknown peripheral."});
        });
        return;
      }
      link = &links_[id];
      link->info = *info;
    }
    if (link->state == BLEPeripheralState::connected) {
      return;
    }
    link->wanted = true;
    link->state = BLEPeripheralState::connecting;
    link->quickRetryUsed = false;
    attempt(id, *link);
    updateAgent();
  }

  void attempt(const UUID &id, Link &link) {
    // At most one controller per link, and none while BlueZ is still being asked to drop the old
    // connection; releaseAnswered() comes back here afterwards.
    if (link.controller != nullptr || link.releasing || state_ != BLEManagerState::poweredOn) {
      return;
    }
    QLowEnergyController *c = QLowEnergyController::createCentral(link.info);
    link.controller = c;
    link.resolveTimer =
        loop_.after(resolveSeconds, lifetime_.guard([this, id] { resolutionOverdue(id); }));
    // The handlers carry c so that a signal from a controller already replaced is recognised. They
    // are connected before connectToDevice(), so that an error it reports at once is not missed.
    QObject::connect(c, &QLowEnergyController::connected, c, [this, id, c] { connected(id, c); });
    QObject::connect(c, &QLowEnergyController::disconnected, c,
                     [this, id, c] { disconnected(id, c); });
    QObject::connect(c, &QLowEnergyController::errorOccurred, c,
                     [this, id, c](QLowEnergyController::Error e) { controllerError(id, c, e); });
    QObject::connect(c, &QLowEnergyController::discoveryFinished, c,
                     [this, id, c] { servicesDiscovered(id, c); });
    c->connectToDevice();
  }

  // Deletes a controller from inside its own signal safely.
  static void dropController(Link &link) {
    if (link.controller != nullptr) {
      // This is QObject::disconnect(): it cuts the signal connections, not the Bluetooth link, so
      // the old controller calls no handler while it waits for deletion.
      link.controller->disconnect();
      link.controller->deleteLater();
      link.controller = nullptr;
    }
    link.services.clear(); // the service objects are the controller's children
  }
  // Deletes at once, so it must not run inside one of the controller's own signals. The handlers
  // are cut off first, since disconnectFromDevice() could otherwise call them.
  static void dropControllerNow(Link &link) {
    if (link.controller != nullptr) {
      link.controller->disconnect();
      link.controller->disconnectFromDevice();
      delete link.controller;
      link.controller = nullptr;
    }
    link.services.clear();
  }

  void connected(const UUID &id, QLowEnergyController *c) {
    Link *link = find(id);
    if (link == nullptr || link->controller != c || !link->wanted) {
      return;
    }
    link->state = BLEPeripheralState::connected;
    link->linkError.reset();
    link->resolveTimer.cancel();
    updateAgent();
    const QString remoteName = c->remoteName();
    std::optional<std::string> name =
        remoteName.isEmpty() ? nameOf(link->info) : std::optional(remoteName.toStdString());
    deliver([peripheral = BLEPeripheral{id, name}](BLECentralDelegate &d) {
      d.didConnect(peripheral);
    });
  }

  // What an error means depends on the link's state. While connecting, the controller is dropped
  // and the request usually stays pending; once connected, the error is kept as the reason for a
  // disconnect, and a running service discovery is answered with it.
  void controllerError(const UUID &id, QLowEnergyController *c, QLowEnergyController::Error e) {
    Link *link = find(id);
    if (link == nullptr || link->controller != c) {
      return;
    }
    const BLEError error = errorText(c->errorString(), "Bluetooth error.");
    if (link->state == BLEPeripheralState::connecting) {
      // The request stays pending: BlueZ often aborts a first LE connection and answers an
      // immediate retry; a device it does not know yet is retried when the scan sees it.
      dropController(*link);
      if (e == QLowEnergyController::InvalidBluetoothAdapterError) {
        setState(BLEManagerState::unsupported);
        return;
      }
      if (e == QLowEnergyController::AuthorizationError ||
          e == QLowEnergyController::MissingPermissionsError) {
        link->wanted = false;
        link->state = BLEPeripheralState::disconnected;
        deliver([peripheral = BLEPeripheral{id, nameOf(link->info)}, error](BLECentralDelegate &d) {
          d.didFailToConnect(peripheral, error);
        });
        return;
      }
      // The first ConnectionError of a request is retried at once; a second one waits for
      // recheck() or seen().
      if (!link->quickRetryUsed && e == QLowEnergyController::ConnectionError) {
        link->quickRetryUsed = true;
        attempt(id, *link);
      }
      updateAgent();
      return;
    }
    if (link->state == BLEPeripheralState::connected) {
      link->linkError = error;
      if (c->state() == QLowEnergyController::DiscoveringState) {
        deliver(
            [id, error](BLECentralDelegate &d) { d.didDiscoverServices(id, Unexpected(error)); });
      }
      // The link is already down, so it is ended here without waiting for a signal. A disconnected
      // signal that still follows no longer reaches a handler.
      if (c->state() == QLowEnergyController::UnconnectedState) {
        disconnected(id, c);
      }
    }
  }

  void disconnected(const UUID &id, QLowEnergyController *c) {
    Link *link = find(id);
    if (link == nullptr || link->controller != c) {
      return;
    }
    if (link->state == BLEPeripheralState::connecting) {
      dropController(*link); // still pending: tried again later
      return;
    }
    if (link->state != BLEPeripheralState::connected) {
      return;
    }
    endLink(id, *link, link->linkError ? link->linkError : BLEError{unexpectedDisconnect});
  }

  // The common end of a connection or a pending request. The error is taken by value because
  // linkError, which disconnected() passes in, is reset here. wanted is cleared, so nothing
  // reconnects until the next connect(). No error means that the end was asked for or that the
  // adapter left poweredOn.
  void endLink(const UUID &id, Link &link, std::optional<BLEError> error) {
    link.state = BLEPeripheralState::disconnected;
    link.wanted = false;
    link.linkError.reset();
    dropController(link);
    deliver([peripheral = BLEPeripheral{id, nameOf(link.info)}, error](BLECentralDelegate &d) {
      d.didDisconnect(peripheral, error);
    });
    updateAgent();
  }

  void cancel(const UUID &id) {
    Link *link = find(id);
    if (link == nullptr || link->state == BLEPeripheralState::disconnected) {
      return;
    }
    if (link->controller != nullptr) {
      link->controller->disconnectFromDevice();
    }
    // A connection that was still pending is cancelled the same way and also ends in didDisconnect
    // without an error.
    endLink(id, *link, std::nullopt);
    // A link given up because it stopped answering can stay connected in BlueZ, and a new
    // attempt would then be handed the same dead link: BlueZ is told to end it first.
    release(id, false);
  }

  // --- links BlueZ holds on to ----------------------------------------------------------------

  // The attempt has not come through in resolveSeconds: when BlueZ holds the device connected
  // with its services unresolved, that link answers nothing (the peer's controller is up, its
  // host is not) and is ended; otherwise the attempt is still finding the device and goes on.
  void resolutionOverdue(const UUID &id) {
    Link *link = find(id);
    if (link == nullptr || !link->wanted || link->state != BLEPeripheralState::connecting ||
        link->controller == nullptr) {
      return;
    }
    release(id, true);
  }

  // Asks BlueZ to disconnect every device object of this peripheral's address that it holds
  // connected (with `onlyUnresolved`, only those whose services were never resolved). New
  // attempts wait until BlueZ answered.
  void release(const UUID &id, bool onlyUnresolved) {
    const auto address = peripheralAddress(id);
    if (!address) {
      return;
    }
    // After a cancel, new attempts are held back from this moment. For a check on a running
    // attempt this waits until released() knows that there is something to disconnect.
    if (!onlyUnresolved) {
      find(id)->releasing = true;
    }
    const QString text = QBluetoothAddress(*address).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    call.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher,
        [this, weak = lifetime_.weak(), id, text, onlyUnresolved](QDBusPendingCallWatcher *w) {
          w->deleteLater();
          // The watcher is not owned by this object and can finish after it is gone, so the
          // lifetime is checked before any member is used.
          if (!weak.alive()) {
            return;
          }
          const QDBusMessage reply = w->reply();
          std::vector<QString> paths;
          // An error reply leaves paths empty and is handled as if BlueZ held no connection, so
          // releasing does not stay set.
          if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            paths = connectedDevices(reply.arguments().first().value<QDBusArgument>(), text,
                                     onlyUnresolved);
          }
          released(id, std::move(paths), onlyUnresolved);
        });
  }

  // The object paths of the Device1 objects with this address that BlueZ reports connected.
  static std::vector<QString> connectedDevices(const QDBusArgument &objects, const QString &address,
                                               bool onlyUnresolved) {
    std::vector<QString> paths;
    // The reply maps each object path to its interfaces, and each interface to its properties.
    // Every entry has to be read to its end, also for other devices, or the reading position would
    // no longer match the begin and end calls.
    objects.beginMap();
    while (!objects.atEnd()) {
      QDBusObjectPath path;
      objects.beginMapEntry();
      objects >> path;
      objects.beginMap();
      while (!objects.atEnd()) {
        QString interface;
        QVariantMap properties;
        objects.beginMapEntry();
        objects >> interface >> properties;
        objects.endMapEntry();
        // A property that is missing reads as empty or false: without Connected the device is
        // skipped, without ServicesResolved it counts as unresolved.
        if (interface == QLatin1String("org.bluez.Device1") &&
            properties.value("Address").toString().compare(address, Qt::CaseInsensitive) == 0 &&
            properties.value("Connected").toBool() &&
            (!onlyUnresolved || !properties.value("ServicesResolved").toBool())) {
          paths.push_back(path.path());
        }
      }
      objects.endMap();
      objects.endMapEntry();
    }
    objects.endMap();
    return paths;
  }

  void released(const UUID &id, std::vector<QString> paths, bool onlyUnresolved) {
    Link *link = find(id);
    if (link == nullptr) {
      return;
    }
    // With nothing to end, a running attempt keeps its controller and is checked again after
    // another 8 seconds. The link is tested anew because it may have connected or been cancelled
    // while the reply was on its way.
    if (onlyUnresolved) {
      if (paths.empty() || link->state != BLEPeripheralState::connecting ||
          link->controller == nullptr) {
        if (link->state == BLEPeripheralState::connecting && link->controller != nullptr) {
          link->resolveTimer =
              loop_.after(resolveSeconds, lifetime_.guard([this, id] { resolutionOverdue(id); }));
        }
        return;
      }
      dropController(*link); // the attempt is made again once BlueZ let go
      link->releasing = true;
    }
    if (paths.empty()) {
      releaseAnswered(id);
      return;
    }
    // Shared by all the replies: with two paths it goes from 2 to 1 to 0, and the last reply
    // releases the link. A failed call finishes too and is counted, so one error does not block
    // later attempts.
    auto remaining = std::make_shared<std::size_t>(paths.size());
    for (const QString &path : paths) {
      QDBusMessage call =
          QDBusMessage::createMethodCall("org.bluez", path, "org.bluez.Device1", "Disconnect");
      call.setAutoStartService(false);
      auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call));
      QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                       [this, weak = lifetime_.weak(), id, remaining](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         if (weak.alive() && --*remaining == 0) {
                           releaseAnswered(id);
                         }
                       });
    }
  }

  void releaseAnswered(const UUID &id) {
    Link *link = find(id);
    if (link == nullptr) {
      return;
    }
    // If the caller cancelled and connected again in the meantime, attempt() had refused to start;
    // this is where that attempt is made.
    link->releasing = false;
    if (link->wanted && link->state == BLEPeripheralState::connecting) {
      attempt(id, *link);
    }
    updateAgent();
  }

  // --- discovery ------------------------------------------------------------------------------

  void discoverServices(const UUID &id, std::span<const UUID> services) {
    Link *link = connectedLink(id);
    if (link == nullptr) {
      return;
    }
    // Replaces the earlier filter; a discovery already running answers with the newest one. Once
    // Qt has discovered the services, the answer comes from its list without asking the device
    // again. An empty filter means all services.
    link->requestedServices.assign(services.begin(), services.end());
    if (link->controller->state() == QLowEnergyController::DiscoveredState) {
      servicesDiscovered(id, link->controller);
    } else if (link->controller->state() != QLowEnergyController::DiscoveringState) {
      link->controller->discoverServices();
    }
  }

  void servicesDiscovered(const UUID &id, QLowEnergyController *c) {
    Link *link = find(id);
    if (link == nullptr || link->controller != c || link->state != BLEPeripheralState::connected) {
      return;
    }
    std::vector<UUID> found;
    for (const QBluetoothUuid &uuid : c->services()) {
      const UUID service = fromQt(uuid);
      if (link->requestedServices.empty() ||
          std::find(link->requestedServices.begin(), link->requestedServices.end(), service) !=
              link->requestedServices.end()) {
        found.push_back(service);
      }
    }
    deliver([id, found = std::move(found)](BLECentralDelegate &d) {
      d.didDiscoverServices(id, found);
    });
  }

  // Returns the existing entry, or creates the service object and connects its signals once. Null
  // means that Qt does not know the service on this device, for example because its services were
  // not discovered.
  ServiceOps *serviceFor(const UUID &id, Link &link, const UUID &service) {
    if (auto it = link.services.find(service); it != link.services.end()) {
      return &it->second;
    }
    QLowEnergyService *s = link.controller->createServiceObject(toQt(service), link.controller);
    if (s == nullptr) {
      return nullptr;
    }
    ServiceOps &ops = link.services[service];
    ops.service = s;
    QObject::connect(s, &QLowEnergyService::stateChanged, s,
                     [this, id, service, s](QLowEnergyService::ServiceState state) {
                       if (state == QLowEnergyService::RemoteServiceDiscovered) {
                         detailsDiscovered(id, service, s);
                       }
                     });
    QObject::connect(
        s, &QLowEnergyService::characteristicRead, s,
        [this, id, service, s](const QLowEnergyCharacteristic &c, const QByteArray &v) {
          valueArrived(id, service, s, c, v, true);
        });
    QObject::connect(
        s, &QLowEnergyService::characteristicChanged, s,
        [this, id, service, s](const QLowEnergyCharacteristic &c, const QByteArray &v) {
          valueArrived(id, service, s, c, v, false);
        });
    QObject::connect(s, &QLowEnergyService::characteristicWritten, s,
                     [this, id, service, s](const QLowEnergyCharacteristic &c, const QByteArray &) {
                       written(id, service, s, c);
                     });
    QObject::connect(s, &QLowEnergyService::descriptorWritten, s,
                     [this, id, service, s](const QLowEnergyDescriptor &, const QByteArray &) {
                       // The descriptor itself is not looked at: the only descriptor writes are
                       // those of setNotify(), so the oldest entry in notifies is the one
                       // answered.
                       notifyAnswered(id, service, s, std::nullopt);
                     });
    QObject::connect(s, &QLowEnergyService::errorOccurred, s,
                     [this, id, service, s](QLowEnergyService::ServiceError e) {
                       serviceError(id, service, s, e);
                     });
    return &ops;
  }

  // Finds the entry for a signal's sender, or null if the link ended or now has another service
  // object. This is needed because dropController() cuts only the controller's signals, while its
  // child services live on until the deferred deletion.
  ServiceOps *liveOps(const UUID &id, const UUID &service, QLowEnergyService *s) {
    Link *link = find(id);
    if (link == nullptr || link->state != BLEPeripheralState::connected) {
      return nullptr;
    }
    auto it = link->services.find(service);
    return it != link->services.end() && it->second.service == s ? &it->second : nullptr;
  }

  void discoverCharacteristics(const UUID &id, const UUID &service,
                               std::span<const UUID> characteristics) {
    Link *link = connectedLink(id);
    if (link == nullptr) {
      return;
    }
    ServiceOps *ops = serviceFor(id, *link, service);
    if (ops == nullptr) {
      deliver([id, service](BLECentralDelegate &d) {
        d.didDiscoverCharacteristics(id, service, Unexpected(BLEError{"Service not found."}));
      });
      return;
    }
    // Queued before the state is looked at, since detailsDiscovered() answers from this queue. A
    // request made while a discovery is running just joins it.
    ops->characteristicRequests.emplace_back(characteristics.begin(), characteristics.end());
    switch (ops->service->state()) {
    case QLowEnergyService::RemoteServiceDiscovered:
      detailsDiscovered(id, service, ops->service);
      return;
    case QLowEnergyService::RemoteService:
      ops->service->discoverDetails(QLowEnergyService::SkipValueDiscovery);
      return;
    case QLowEnergyService::RemoteServiceDiscovering:
      return; // answered when it ends
    case QLowEnergyService::InvalidService:
    case QLowEnergyService::LocalService:
      break;
    }
    ops->characteristicRequests.pop_back();
    deliver([id, service](BLECentralDelegate &d) {
      d.didDiscoverCharacteristics(id, service, Unexpected(BLEError{"Service not available."}));
    });
  }

  void detailsDiscovered(const UUID &id, const UUID &service, QLowEnergyService *s) {
    ServiceOps *ops = liveOps(id, service, s);
    if (ops == nullptr) {
      return;
    }
    // Takes the whole queue, so no request is answered twice. Each gets its own event with its own
    // filter: of two waiting requests, one for A and one empty, the first hears of A only and the
    // second of all characteristics.
    auto requests = std::exchange(ops->characteristicRequests, {});
    for (const auto &wanted : requests) {
      std::vector<BLECharacteristic> found;
      for (const QLowEnergyCharacteristic &c : s->characteristics()) {
        const UUID uuid = fromQt(c.uuid());
        if (wanted.empty() || std::find(wanted.begin(), wanted.end(), uuid) != wanted.end()) {
          found.push_back(BLECharacteristic{service, uuid, propertiesOf(c)});
        }
      }
      deliver([id, service, found = std::move(found)](BLECentralDelegate &d) {
        d.didDiscoverCharacteristics(id, service, found);
      });
    }
  }

  // --- reads, writes, notifications -----------------------------------------------------------

  std::optional<std::pair<ServiceOps *, QLowEnergyCharacteristic>>
  characteristicOn(const UUID &id, const BLECharacteristic &characteristic) {
    Link *link = connectedLink(id);
    if (link == nullptr) {
      return std::nullopt;
    }
    // Does not create the service: discoverCharacteristics() must have been called and answered
    // before, or the characteristic is not found.
    auto it = link->services.find(characteristic.service);
    if (it == link->services.end()) {
      return std::nullopt;
    }
    QLowEnergyCharacteristic c = it->second.service->characteristic(toQt(characteristic.uuid));
    if (!c.isValid()) {
      return std::nullopt;
    }
    return std::make_pair(&it->second, c);
  }

  void read(const UUID &id, const BLECharacteristic &characteristic) {
    auto found = characteristicOn(id, characteristic);
    if (!found) {
      // Without a connection there is no answer at all; on a live link a missing characteristic is
      // answered with an error.
      if (connectedLink(id) != nullptr) {
        deliver([id, characteristic](BLECentralDelegate &d) {
          d.didUpdateValue(id, characteristic, {}, BLEError{"Characteristic not found."});
        });
      }
      return;
    }
    found->first->reads.push_back(characteristic.uuid);
    found->first->service->readCharacteristic(found->second);
  }

  void write(const UUID &id, const BLECharacteristic &characteristic,
             std::span<const std::uint8_t> value, BLEWriteType type) {
    auto found = characteristicOn(id, characteristic);
    if (!found) {
      if (connectedLink(id) != nullptr && type == BLEWriteType::withResponse) {
        deliver([id, characteristic](BLECentralDelegate &d) {
          d.didWriteValue(id, characteristic, BLEError{"Characteristic not found."});
        });
      }
      return;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(value.data()),
                           static_cast<qsizetype>(value.size()));
    if (type == BLEWriteType::withResponse) {
      found->first->writes.push_back(characteristic.uuid);
      found->first->service->writeCharacteristic(found->second, bytes,
                                                 QLowEnergyService::WriteWithResponse);
    } else {
      // Not queued, since success brings no answer that would remove it again; the latest one is
      // kept to be named if an error comes.
      found->first->lastWithoutResponse = characteristic.uuid;
      found->first->service->writeCharacteristic(found->second, bytes,
                                                 QLowEnergyService::WriteWithoutResponse);
    }
  }

  void setNotify(const UUID &id, const BLECharacteristic &characteristic, bool enabled) {
    auto found = characteristicOn(id, characteristic);
    if (!found) {
      return;
    }
    const QLowEnergyDescriptor cccd = found->second.clientCharacteristicConfiguration();
    // Without this descriptor there is nothing to write the switch to, so the request is answered
    // here.
    if (!cccd.isValid()) {
      deliver([id, characteristic, enabled](BLECentralDelegate &d) {
        d.didUpdateNotificationState(id, characteristic, enabled,
                                     BLEError{"The characteristic does not notify."});
      });
      return;
    }
    found->first->notifies.emplace_back(characteristic.uuid, enabled);
    found->first->service->writeDescriptor(
        cccd, enabled ? QLowEnergyCharacteristic::CCCDEnableNotification
                      : QLowEnergyCharacteristic::CCCDDisable);
  }

  BLECharacteristic describe(const UUID &service, const QLowEnergyCharacteristic &c) const {
    return BLECharacteristic{service, fromQt(c.uuid()), propertiesOf(c)};
  }

  void valueArrived(const UUID &id, const UUID &service, QLowEnergyService *s,
                    const QLowEnergyCharacteristic &c, const QByteArray &value, bool isRead) {
    ServiceOps *ops = liveOps(id, service, s);
    if (ops == nullptr) {
      return;
    }
    const BLECharacteristic characteristic = describe(service, c);
    if (isRead) {
      // Removes the oldest waiting read of this characteristic. If it stayed, a later read error
      // would be reported for a read that already succeeded.
      auto it = std::find(ops->reads.begin(), ops->reads.end(), characteristic.uuid);
      if (it != ops->reads.end()) {
        ops->reads.erase(it);
      }
    }
    deliver([id, characteristic,
             bytes = std::vector<std::uint8_t>(value.begin(), value.end())](BLECentralDelegate &d) {
      d.didUpdateValue(id, characteristic, bytes, std::nullopt);
    });
  }

  void written(const UUID &id, const UUID &service, QLowEnergyService *s,
               const QLowEnergyCharacteristic &c) {
    ServiceOps *ops = liveOps(id, service, s);
    if (ops == nullptr) {
      return;
    }
    const BLECharacteristic characteristic = describe(service, c);
    auto it = std::find(ops->writes.begin(), ops->writes.end(), characteristic.uuid);
    if (it == ops->writes.end()) {
      return; // a write without response: nobody waits for an answer
    }
    ops->writes.erase(it);
    deliver([id, characteristic](BLECentralDelegate &d) {
      d.didWriteValue(id, characteristic, std::nullopt);
    });
  }

  void notifyAnswered(const UUID &id, const UUID &service, QLowEnergyService *s,
                      std::optional<BLEError> error) {
    ServiceOps *ops = liveOps(id, service, s);
    if (ops == nullptr || ops->notifies.empty()) {
      return;
    }
    // Copied, not referenced, since the next line destroys the front entry.
    const auto [uuid, enabled] = ops->notifies.front();
    ops->notifies.pop_front();
    QLowEnergyCharacteristic c = s->characteristic(toQt(uuid));
    const BLECharacteristic characteristic =
        c.isValid() ? describe(service, c) : BLECharacteristic{service, uuid, {}};
    deliver([id, characteristic, enabled = enabled, error](BLECentralDelegate &d) {
      d.didUpdateNotificationState(id, characteristic, enabled, error);
    });
  }

  void serviceError(const UUID &id, const UUID &service, QLowEnergyService *s,
                    QLowEnergyService::ServiceError e) {
    ServiceOps *ops = liveOps(id, service, s);
    if (ops == nullptr) {
      return;
    }
    // Qt does not say which characteristic failed: the oldest one waiting is answered.
    const BLEError error{std::string("Bluetooth operation failed (") +
                         std::to_string(static_cast<int>(e)) + ")."};
    switch (e) {
    case QLowEnergyService::CharacteristicReadError:
      if (!ops->reads.empty()) {
        BLECharacteristic characteristic{service, ops->reads.front(), {}};
        ops->reads.pop_front();
        deliver([id, characteristic, error](BLECentralDelegate &d) {
          d.didUpdateValue(id, characteristic, {}, error);
        });
      }
      return;
    case QLowEnergyService::CharacteristicWriteError:
      if (!ops->writes.empty()) {
        BLECharacteristic characteristic{service, ops->writes.front(), {}};
        ops->writes.pop_front();
        deliver([id, characteristic, error](BLECentralDelegate &d) {
          d.didWriteValue(id, characteristic, error);
        });
      } else if (ops->lastWithoutResponse) {
        // No write with response is waiting, so the failure is put down to a write without one.
        BLECharacteristic characteristic{service, *ops->lastWithoutResponse, {}};
        deliver([id, characteristic, error](BLECentralDelegate &d) {
          d.didFailToWriteWithoutResponse(id, characteristic, error);
        });
      }
      return;
    case QLowEnergyService::DescriptorWriteError:
      notifyAnswered(id, service, s, error);
      return;
    case QLowEnergyService::OperationError:
    case QLowEnergyService::UnknownError:
      if (!ops->characteristicRequests.empty()) {
        ops->characteristicRequests.clear();
        deliver([id, service, error](BLECentralDelegate &d) {
          d.didDiscoverCharacteristics(id, service, Unexpected(error));
        });
      }
      return;
    case QLowEnergyService::NoError:
    case QLowEnergyService::DescriptorReadError:
      return;
    }
  }

  runtime::Loop &loop_;
  BLEDelegateList delegates_;
  BLEManagerState state_ = BLEManagerState::unknown;
  QBluetoothLocalDevice *local_ = nullptr;
  QBluetoothDeviceDiscoveryAgent *agent_ = nullptr;
  // Set while a scan is asked for; the agent can also run without it, for pending connections.
  std::optional<UUID> scanService_;
  // Devices already reported in this scan, cleared by the next scanForPeripherals().
  std::set<UUID> reported_;
  // Latest sighting of each LE device, kept across scans so that a connect or a new scan can use
  // it at once.
  std::map<UUID, QBluetoothDeviceInfo> seen_;
  std::map<UUID, Link> links_;
  runtime::Timer retry_, restartAgent_;
  // Declared last and so destroyed first: guarded callbacks are off before the other members go.
  runtime::LifetimeToken lifetime_;
};

BLECentral::BLECentral(runtime::Loop &loop) : impl_(std::make_unique<Impl>(loop)) {}

BLECentral::~BLECentral() = default;

runtime::Subscription BLECentral::connectDelegate(BLECentralDelegate &delegate) {
  // Connected first, so the new delegate is in the list when the event runs. The state is read on
  // delivery, so it is the current one even if it changed in between.
  auto subscription = impl_->delegates_.connect(delegate);
  impl_->deliver(
      [impl = impl_.get()](BLECentralDelegate &d) { d.centralDidUpdateState(impl->state_); });
  return subscription;
}

BLEManagerState BLECentral::state() const {
  return impl_->state_;
}

void BLECentral::scanForPeripherals(const UUID &service) {
  if (impl_->state_ != BLEManagerState::poweredOn) {
    return;
  }
  impl_->scanService_ = service;
  impl_->reported_.clear();
  impl_->updateAgent();
  // Devices BlueZ already holds are reported at once, as a fresh scan would.
  const auto seen = impl_->seen_;
  // Runs over a copy, because seen() writes to seen_.
  for (const auto &[id, info] : seen) {
    impl_->seen(info);
  }
}

void BLECentral::stopScan() {
  impl_->scanService_.reset();
  impl_->updateAgent();
}

bool BLECentral::isScanning() const {
  // Tells whether a scan was asked for, not whether the agent runs.
  return impl_->scanService_.has_value();
}

std::vector<BLEPeripheral> BLECentral::retrievePeripherals(std::span<const UUID> identifiers) {
  std::vector<BLEPeripheral> found;
  if (impl_->state_ != BLEManagerState::poweredOn) {
    return found;
  }
  for (const UUID &id : identifiers) {
    // An identifier that carries an address is enough, so a result does not show that the device
    // is near. Identifiers of another kind are left out.
    if (const auto info = impl_->infoFor(id)) {
      found.push_back(BLEPeripheral{id, nameOf(*info)});
    }
  }
  return found;
}

void BLECentral::connect(const UUID &peripheral) {
  impl_->connect(peripheral);
}

void BLECentral::cancelConnection(const UUID &peripheral) {
  impl_->cancel(peripheral);
}

BLEPeripheralState BLECentral::peripheralState(const UUID &peripheral) const {
  auto it = impl_->links_.find(peripheral);
  return it == impl_->links_.end() ? BLEPeripheralState::disconnected : it->second.state;
}

void BLECentral::discoverServices(const UUID &peripheral, std::span<const UUID> services) {
  impl_->discoverServices(peripheral, services);
}

void BLECentral::discoverCharacteristics(const UUID &peripheral, const UUID &service,
                                         std::span<const UUID> characteristics) {
  impl_->discoverCharacteristics(peripheral, service, characteristics);
}

void BLECentral::readValue(const UUID &peripheral, const BLECharacteristic &characteristic) {
  impl_->read(peripheral, characteristic);
}

void BLECentral::writeValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                            std::span<const std::uint8_t> value, BLEWriteType type) {
  impl_->write(peripheral, characteristic, value, type);
}

void BLECentral::setNotifyValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                                bool enabled) {
  impl_->setNotify(peripheral, characteristic, enabled);
}

} // namespace dialgrove::platform::qt
