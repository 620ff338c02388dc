/*
 * Simulates a Bluetooth LE central in memory, on top of peripheral models that add() registers.
 * Requests change the entries in entries_ at once, while delegates hear the outcome from tasks
 * posted to the loop, so callers get their answers after the request has returned. Answers that
 * belong to a link go through deliverOnLink(), which compares the link's epoch and drops what was
 * queued for a link that has since ended. connect(), cancelConnection(), range changes and power
 * changes drive one state per entry, and endLink() is the common way back to disconnected.
 */
#include "platform/fake/BLECentral.h"

#include <algorithm>
#include <utility>

namespace dialgrove::platform::fake {

BLECentral::BLECentral(runtime::Loop &loop, BLEManagerState initialState)
    : loop_(loop), state_(initialState) {}

// The models live outside the central and hold the pointer that add() gave them. They must still
// exist here, unless remove() has taken them out before.
BLECentral::~BLECentral() {
  for (auto &[id, entry] : entries_) {
    entry.model->attach(nullptr);
  }
}

// The task captures this, so it is wrapped by lifetime_.guard() in case it is still queued when
// the central goes. The delegates are taken from delegates_ when the task runs, not when the event
// is queued.
void BLECentral::deliver(DelegateEvent event) {
  loop_.post(lifetime_.guard([this, event = std::move(event)] { delegates_.call(event); }));
}

// Checking for connected alone would not do, because the peripheral may have reconnected before
// the task runs. The epoch grows at both ends of a link: from 0, a first link runs at 1, its end
// makes it 2 and the next link runs at 3, so an answer queued at 1 is dropped although the state
// is connected again.
void BLECentral::deliverOnLink(const UUID &peripheral, std::uint64_t epoch, DelegateEvent event) {
  deliver([this, peripheral, epoch, event = std::move(event)](BLECentralDelegate &delegate) {
    const Entry *entry = find(peripheral);
    if (entry != nullptr && entry->epoch == epoch &&
        entry->state == BLEPeripheralState::connected) {
      event(delegate);
    }
  });
}

// Null for an unknown peripheral. Posted tasks look the entry up again by its UUID instead of
// keeping this pointer, since remove() may erase the entry in between.
BLECentral::Entry *BLECentral::find(const UUID &peripheral) {
  auto it = entries_.find(peripheral);
  return it == entries_.end() ? nullptr : &it->second;
}

const BLECentral::Entry *BLECentral::find(const UUID &peripheral) const {
  auto it = entries_.find(peripheral);
  return it == entries_.end() ? nullptr : &it->second;
}

// The gate for discovery, reads, writes and notifications. When it gives null, those requests
// return without queuing any answer, so the delegate hears nothing.
BLECentral::Entry *BLECentral::liveLink(const UUID &peripheral) {
  Entry *entry = find(peripheral);
  if (state_ != BLEManagerState::poweredOn || entry == nullptr ||
      entry->state != BLEPeripheralState::connected) {
    return nullptr;
  }
  return entry;
}

BLEPeripheral BLECentral::info(const Entry &entry) {
  return BLEPeripheral{entry.model->identifier(), entry.model->name()};
}

// The first match in service order wins when two services hold the same characteristic UUID.
std::optional<BLECharacteristic> BLECentral::characteristicOf(const Entry &entry,
                                                              const UUID &characteristic) {
  for (const auto &service : entry.model->services()) {
    for (const auto &c : service.characteristics) {
      if (c.uuid == characteristic) {
        return BLECharacteristic{service.uuid, c.uuid, c.properties};
      }
    }
  }
  return std::nullopt;
}

runtime::Subscription BLECentral::connectDelegate(BLECentralDelegate &delegate) {
  auto subscription = delegates_.connect(delegate);
  // state_ is read when the task runs. If setState() is called before that, this event already
  // carries the new state, and the event of setState() then repeats it.
  deliver([this](BLECentralDelegate &d) { d.centralDidUpdateState(state_); });
  return subscription;
}

// Starting again replaces the service filter and makes each entry reportable once more. While the
// radio is not powered on the request is dropped, not remembered, so the caller must scan again
// after power-on.
void BLECentral::scanForPeripherals(const UUID &service) {
  if (state_ != BLEManagerState::poweredOn) {
    return;
  }
  scanService_ = service;
  for (auto &[id, entry] : entries_) {
    entry.reportedThisScan = false;
    reportIfScanned(entry);
  }
}

void BLECentral::stopScan() {
  scanService_.reset();
}

// Reports a peripheral at most once per scan, until scanForPeripherals() or a return into range
// clears its flag. Connecting and connected peripherals are skipped with the flag left as it is.
// The end of a link does not by itself cause a report.
void BLECentral::reportIfScanned(Entry &entry) {
  if (!scanService_ || entry.reportedThisScan || !entry.inRange ||
      entry.state != BLEPeripheralState::disconnected) {
    return;
  }
  const auto &services = entry.model->services();
  const bool offers =
      std::any_of(services.begin(), services.end(),
                  [&](const SimulatedPeripheral::Service &s) { return s.uuid == *scanService_; });
  if (!offers) {
    return;
  }
  entry.reportedThisScan = true;
  // Name and identifier are copied now, because the entry may be removed before the task runs.
  deliver([this, peripheral = info(entry),
           advertised = entry.model->advertisedName()](BLECentralDelegate &d) {
    // A scan stopped meanwhile reports nothing more.
    if (scanService_) {
      d.didDiscover(peripheral, advertised);
    }
  });
}

// Results follow the order of the identifiers asked for. Unknown ones are skipped, and being out
// of range does not matter.
std::vector<BLEPeripheral> BLECentral::retrievePeripherals(std::span<const UUID> identifiers) {
  std::vector<BLEPeripheral> found;
  if (state_ != BLEManagerState::poweredOn) {
    return found;
  }
  for (const UUID &id : identifiers) {
    if (const Entry *entry = find(id)) {
      found.push_back(info(*entry));
    }
  }
  return found;
}

// Out of range, the entry stays connecting with no answer until setInRange() completes it or
// something ends it. A second call while connecting posts a second task, but the first one leaves
// the connecting state and the second then returns, so there is one answer for two counted
// requests.
void BLECentral::connect(const UUID &peripheral) {
  Entry *entry = find(peripheral);
  if (state_ != BLEManagerState::poweredOn || entry == nullptr) {
    return;
  }
  ++entry->connectRequests;
  if (entry->state == BLEPeripheralState::connected) {
    return;
  }
  entry->state = BLEPeripheralState::connecting;
  tryCompleteConnect(peripheral);
}

void BLECentral::tryCompleteConnect(const UUID &peripheral) {
  Entry *entry = find(peripheral);
  if (entry == nullptr || !entry->inRange || entry->state != BLEPeripheralState::connecting) {
    return;
  }
  // The answer comes later, as from a real radio; a cancel or range loss meanwhile wins.
  loop_.post(lifetime_.guard([this, peripheral] {
    Entry *e = find(peripheral);
    if (e == nullptr || !e->inRange || e->state != BLEPeripheralState::connecting ||
        state_ != BLEManagerState::poweredOn) {
      return;
    }
    // A prepared failure is used up by one attempt. It is taken only after the checks above, so an
    // attempt that was cancelled meanwhile leaves it for the next.
    if (auto error = std::exchange(failConnect_, std::nullopt)) {
      e->state = BLEPeripheralState::disconnected;
      // This already runs in a loop task, so the delegates are called directly instead of through
      // another post.
      delegates_.call(DelegateEvent([peripheral = info(*e), &error](BLECentralDelegate &d) {
        d.didFailToConnect(peripheral, error);
      }));
      return;
    }
    e->state = BLEPeripheralState::connected;
    // The new epoch and the empty subscription set must be in place before linkUp(), so that
    // whatever the model does there counts for the new link. Events it queues reach the delegates
    // after didConnect, which is called in this same task.
    ++e->epoch;
    e->notifying.clear();
    e->model->linkUp();
    delegates_.call(DelegateEvent(
        [peripheral = info(*e)](BLECentralDelegate &d) { d.didConnect(peripheral); }));
  }));
}

// Also withdraws a pending request, which is answered with didDisconnect without an error. When
// already disconnected there is no callback.
void BLECentral::cancelConnection(const UUID &peripheral) {
  Entry *entry = find(peripheral);
  if (entry == nullptr || entry->state == BLEPeripheralState::disconnected) {
    return;
  }
  endLink(*entry, std::nullopt);
}

// State and epoch change before linkDown(), so a model that calls back from there finds the link
// gone, and answers still queued for it are dropped. A request that was only connecting never had
// linkUp(), so it gets no linkDown().
void BLECentral::endLink(Entry &entry, std::optional<BLEError> error) {
  const bool wasConnected = entry.state == BLEPeripheralState::connected;
  entry.state = BLEPeripheralState::disconnected;
  ++entry.epoch;
  entry.notifying.clear();
  entry.unresponsive.reset(); // the next link answers
  if (wasConnected) {
    entry.model->linkDown();
  }
  // Uses deliver(), because deliverOnLink() would discard this event: the link is no longer
  // connected.
  deliver([peripheral = info(entry), error = std::move(error)](BLECentralDelegate &d) {
    d.didDisconnect(peripheral, error);
  });
}

BLEPeripheralState BLECentral::peripheralState(const UUID &peripheral) const {
  const Entry *entry = find(peripheral);
  return entry == nullptr ? BLEPeripheralState::disconnected : entry->state;
}

void BLECentral::discoverServices(const UUID &peripheral, std::span<const UUID> services) {
  Entry *entry = liveLink(peripheral);
  if (entry == nullptr) {
    return;
  }
  // The prepared error serves one request and is then cleared. Without a live link it is not
  // reached and stays prepared.
  if (auto error = std::exchange(failServices_, std::nullopt)) {
    deliverOnLink(peripheral, entry->epoch, [peripheral, error = *error](BLECentralDelegate &d) {
      d.didDiscoverServices(peripheral, Unexpected(error));
    });
    return;
  }
  std::vector<UUID> found;
  for (const auto &service : entry->model->services()) {
    // An empty filter means all services. The result keeps the model's order, not that of the
    // filter.
    if (services.empty() ||
        std::find(services.begin(), services.end(), service.uuid) != services.end()) {
      found.push_back(service.uuid);
    }
  }
  deliverOnLink(peripheral, entry->epoch,
                [peripheral, found = std::move(found)](BLECentralDelegate &d) {
                  d.didDiscoverServices(peripheral, found);
                });
}

void BLECentral::discoverCharacteristics(const UUID &peripheral, const UUID &service,
                                         std::span<const UUID> characteristics) {
  Entry *entry = liveLink(peripheral);
  if (entry == nullptr) {
    return;
  }
  if (auto error = std::exchange(failCharacteristics_, std::nullopt)) {
    deliverOnLink(peripheral, entry->epoch,
                  [peripheral, service, error = *error](BLECentralDelegate &d) {
                    d.didDiscoverCharacteristics(peripheral, service, Unexpected(error));
                  });
    return;
  }
  // A service the model does not have gives an empty list, not an error.
  std::vector<BLECharacteristic> found;
  for (const auto &s : entry->model->services()) {
    if (s.uuid != service) {
      continue;
    }
    for (const auto &c : s.characteristics) {
      if (characteristics.empty() || std::find(characteristics.begin(), characteristics.end(),
                                               c.uuid) != characteristics.end()) {
        found.push_back(BLECharacteristic{s.uuid, c.uuid, c.properties});
      }
    }
  }
  deliverOnLink(peripheral, entry->epoch,
                [peripheral, service, found = std::move(found)](BLECentralDelegate &d) {
                  d.didDiscoverCharacteristics(peripheral, service, found);
                });
}

void BLECentral::readValue(const UUID &peripheral, const BLECharacteristic &characteristic) {
  Entry *entry = liveLink(peripheral);
  if (entry == nullptr) {
    return;
  }
  // Recorded before the outcome is known, so failed reads count too. Reads without a live link do
  // not.
  reads_.push_back(Read{peripheral, characteristic.uuid});
  // The value is taken now and delivered later, so a change of the model in between does not show
  // in this answer.
  auto result =
      entry->unresponsive
          ? Expected<std::vector<std::uint8_t>, BLEError>(Unexpected(*entry->unresponsive))
          : entry->model->read(characteristic.uuid);
  deliverOnLink(peripheral, entry->epoch,
                [peripheral, characteristic, result = std::move(result)](BLECentralDelegate &d) {
                  if (result) {
                    d.didUpdateValue(peripheral, characteristic, result.value(), std::nullopt);
                  } else {
                    d.didUpdateValue(peripheral, characteristic, {}, result.error());
                  }
                });
}

void BLECentral::writeValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                            std::span<const std::uint8_t> value, BLEWriteType type) {
  Entry *entry = liveLink(peripheral);
  if (entry == nullptr) {
    return;
  }
  writes_.push_back(Write{peripheral, characteristic.uuid, {value.begin(), value.end()}, type});
  const std::uint64_t epoch = entry->epoch;
  // The answer is queued before anything the peripheral does in reply (a notification, leaving
  // the link), as a real peripheral acknowledges first.
  auto answer = std::make_shared<std::optional<BLEError>>();
  // The model does not see this write, though writes_ has recorded it. The write type decides
  // which callback carries the error.
  if (entry->unresponsive) {
    deliverOnLink(
        peripheral, epoch,
        [peripheral, characteristic, type, error = *entry->unresponsive](BLECentralDelegate &d) {
          if (type == BLEWriteType::withResponse) {
            d.didWriteValue(peripheral, characteristic, error);
          } else {
            d.didFailToWriteWithoutResponse(peripheral, characteristic, error);
          }
        });
    return;
  }
  // The queued task shares answer with this call, and write() below fills it in before the loop
  // gets to run the task. A write without response queues no answer on this path.
  if (type == BLEWriteType::withResponse) {
    deliverOnLink(peripheral, epoch, [peripheral, characteristic, answer](BLECentralDelegate &d) {
      d.didWriteValue(peripheral, characteristic, *answer);
    });
  }
  *answer = entry->model->write(characteristic.uuid, value, type);
}

void BLECentral::setNotifyValue(const UUID &peripheral, const BLECharacteristic &characteristic,
                                bool enabled) {
  Entry *entry = liveLink(peripheral);
  if (entry == nullptr) {
    return;
  }
  // The subscription set stays as it was when the peripheral does not answer.
  if (entry->unresponsive) {
    deliverOnLink(
        peripheral, entry->epoch,
        [peripheral, characteristic, enabled, error = *entry->unresponsive](BLECentralDelegate &d) {
          d.didUpdateNotificationState(peripheral, characteristic, enabled, error);
        });
    return;
  }
  // The set changes at once and the confirmation is queued, so a notify() made right after this
  // call is accepted and arrives behind the confirmation.
  if (enabled) {
    entry->notifying.insert(characteristic.uuid);
  } else {
    entry->notifying.erase(characteristic.uuid);
  }
  deliverOnLink(peripheral, entry->epoch,
                [peripheral, characteristic, enabled](BLECentralDelegate &d) {
                  d.didUpdateNotificationState(peripheral, characteristic, enabled, std::nullopt);
                });
}

// Makes reads, writes and subscription changes fail with this error and notify() return false,
// while discovery still works. An absent error restores normal answers, as does the end of the
// link.
void BLECentral::setUnresponsive(const UUID &peripheral, std::optional<BLEError> error) {
  if (Entry *entry = find(peripheral)) {
    entry->unresponsive = std::move(error);
  }
}

// Only a pointer is kept, so the peripheral must outlive its registration. A running scan can
// report it straight away.
void BLECentral::add(SimulatedPeripheral &peripheral, bool inRange) {
  Entry entry;
  entry.model = &peripheral;
  entry.inRange = inRange;
  peripheral.attach(this);
  auto [it, inserted] = entries_.insert_or_assign(peripheral.identifier(), entry);
  (void)inserted;
  reportIfScanned(it->second);
}

void BLECentral::remove(const UUID &peripheral) {
  Entry *entry = find(peripheral);
  if (entry == nullptr) {
    return;
  }
  // Ending the link first lets the model see linkDown() and the delegates a didDisconnect. That
  // event carries its own copy of the peripheral's data, so erasing the entry below does not
  // affect it.
  if (entry->state != BLEPeripheralState::disconnected) {
    endLink(*entry, BLEError{linkLostDescription});
  }
  entry->model->attach(nullptr);
  entries_.erase(peripheral);
}

void BLECentral::setInRange(const UUID &peripheral, bool inRange) {
  Entry *entry = find(peripheral);
  if (entry == nullptr || entry->inRange == inRange) {
    return;
  }
  entry->inRange = inRange;
  if (!inRange) {
    if (entry->state == BLEPeripheralState::connected) {
      endLink(*entry, BLEError{linkLostDescription});
    }
    // A pending request stays pending: the peripheral may come back.
    return;
  }
  if (entry->state == BLEPeripheralState::connecting) {
    tryCompleteConnect(peripheral);
  } else {
    // Coming back into range counts as a new sighting, so the same scan reports the peripheral
    // again.
    entry->reportedThisScan = false;
    reportIfScanned(*entry);
  }
}

bool BLECentral::isInRange(const UUID &peripheral) const {
  const Entry *entry = find(peripheral);
  return entry != nullptr && entry->inRange;
}

void BLECentral::setState(BLEManagerState state) {
  // Links and pending requests end before the state event is queued, so delegates hear each
  // didDisconnect first and the new state last. The scan is forgotten and does not resume at
  // power-on.
  if (state_ == BLEManagerState::poweredOn && state != BLEManagerState::poweredOn) {
    for (auto &[id, entry] : entries_) {
      if (entry.state != BLEPeripheralState::disconnected) {
        endLink(entry, std::nullopt);
      }
    }
    scanService_.reset();
  }
  state_ = state;
  // The state is captured by value, so switching off and on again in quick succession reports both
  // states in order.
  deliver([state](BLECentralDelegate &d) { d.centralDidUpdateState(state); });
}

// Touches established links only. A pending request stays pending, unlike with cancelConnection().
void BLECentral::dropLink(const UUID &peripheral, std::optional<BLEError> error) {
  Entry *entry = find(peripheral);
  if (entry == nullptr || entry->state != BLEPeripheralState::connected) {
    return;
  }
  endLink(*entry, std::move(error));
}

// True means queued, not received: if the link ends before the task runs, the value is dropped.
// The subscription is checked now, so switching it off afterwards does not hold back a value
// already queued.
bool BLECentral::notify(const UUID &peripheral, const UUID &characteristic,
                        std::span<const std::uint8_t> value) {
  Entry *entry = liveLink(peripheral);
  if (entry == nullptr || entry->unresponsive || !entry->notifying.contains(characteristic)) {
    return false;
  }
  auto c = characteristicOf(*entry, characteristic);
  if (!c) {
    return false;
  }
  // The bytes are copied because the caller's span need not last until the task runs.
  deliverOnLink(
      peripheral, entry->epoch,
      [peripheral, c = *c, bytes = std::vector<std::uint8_t>(value.begin(), value.end())](
          BLECentralDelegate &d) { d.didUpdateValue(peripheral, c, bytes, std::nullopt); });
  return true;
}

std::size_t BLECentral::connectRequests(const UUID &peripheral) const {
  const Entry *entry = find(peripheral);
  return entry == nullptr ? 0 : entry->connectRequests;
}

// Follows setNotifyValue() at once, before the delegate hears the confirmation, and turns false
// when the link ends.
bool BLECentral::isNotifying(const UUID &peripheral, const UUID &characteristic) const {
  const Entry *entry = find(peripheral);
  return entry != nullptr && entry->notifying.contains(characteristic);
}

} // namespace dialgrove::platform::fake
