#pragma once
// A Bluetooth central for tests and the demo: a small Bluetooth stack in memory that carries
// the links to simulated peripherals (SimulatedPeripheral, e.g. the simulated puck).
//
// It keeps the promises of platform::BLECentral: every event is posted to the loop, never
// delivered from inside the call that caused it; a connection request stays pending until the
// peripheral is in range; events of a link that has ended are dropped. Tests drive the stack
// (power state, range, failures) and inspect what crossed it (writes, reads, subscriptions,
// connection requests). Loop thread only.

#include "platform/BLECentral.h"
#include "platform/fake/SimulatedPeripheral.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dialgrove::platform::fake {

class BLECentral final : public platform::BLECentral {
public:
  struct Write {
    UUID peripheral;
    UUID characteristic;
    std::vector<std::uint8_t> value;
    BLEWriteType type;
  };
  struct Read {
    UUID peripheral;
    UUID characteristic;
  };

  // The platform's text for a link lost to range or power.
  static constexpr const char *linkLostDescription = "The connection has timed out unexpectedly.";

  explicit BLECentral(runtime::Loop &loop,
                      BLEManagerState initialState = BLEManagerState::poweredOn);
  ~BLECentral() override;

  // platform::BLECentral
  runtime::Subscription connectDelegate(BLECentralDelegate &delegate) override;
  BLEManagerState state() const override { return state_; }
  void scanForPeripherals(const UUID &service) override;
  void stopScan() override;
  bool isScanning() const override { return scanService_.has_value(); }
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
  std::optional<std::string> systemMIDISourceName(const UUID &peripheral) const override {
    auto it = stackMIDISources.find(peripheral);
    return it == stackMIDISources.end() ? std::nullopt : std::optional(it->second);
  }

  // The system MIDI source the stack carries a peripheral's MIDI through, as BlueZ's plugin
  // does (systemMIDISourceName()); none unless a test names one.
  std::map<UUID, std::string> stackMIDISources;

  // The stack: peripherals it knows, their range and the adapter's power.
  // The peripheral must outlive the central or be removed first.
  void add(SimulatedPeripheral &peripheral, bool inRange = true);
  // The stack forgets the peripheral; a link to it drops with linkLostDescription.
  void remove(const UUID &peripheral);
  // Out of range a link drops with linkLostDescription; back in range a pending request
  // completes and a running scan reports the peripheral.
  void setInRange(const UUID &peripheral, bool inRange);
  bool isInRange(const UUID &peripheral) const;
  // Ends every link (without error) when leaving poweredOn, then reports the state.
  void setState(BLEManagerState state);

  // Called by a peripheral (or a test): the peripheral ends the link.
  void dropLink(const UUID &peripheral, std::optional<BLEError> error);
  // Called by a peripheral: a notification, delivered when the central subscribed to it on a
  // live link. Answers whether it was delivered.
  bool notify(const UUID &peripheral, const UUID &characteristic,
              std::span<const std::uint8_t> value);

  // A link the stack still calls connected but that answers nothing: while set, every read,
  // write and notification request on it fails with `error` and nothing is notified, until the
  // link ends (absent: answers again).
  void setUnresponsive(const UUID &peripheral, std::optional<BLEError> error);

  // One-shot failures of the next request of that kind.
  void failNextConnect(BLEError error) { failConnect_ = std::move(error); }
  void failNextServiceDiscovery(BLEError error) { failServices_ = std::move(error); }
  void failNextCharacteristicDiscovery(BLEError error) { failCharacteristics_ = std::move(error); }

  // Inspection.
  const std::optional<UUID> &scannedService() const { return scanService_; }
  std::size_t connectRequests(const UUID &peripheral) const;
  bool isNotifying(const UUID &peripheral, const UUID &characteristic) const;
  const std::vector<Write> &writes() const { return writes_; }
  const std::vector<Read> &reads() const { return reads_; }
  void clearRecords() {
    writes_.clear();
    reads_.clear();
  }

private:
  struct Entry {
    SimulatedPeripheral *model = nullptr;
    bool inRange = true;
    BLEPeripheralState state = BLEPeripheralState::disconnected;
    std::uint64_t epoch = 0; // a new value per link: events of an old link are dropped
    std::set<UUID> notifying;
    bool reportedThisScan = false;
    std::size_t connectRequests = 0;
    std::optional<BLEError> unresponsive;
  };

  Entry *find(const UUID &peripheral);
  const Entry *find(const UUID &peripheral) const;
  Entry *liveLink(const UUID &peripheral);
  static BLEPeripheral info(const Entry &entry);
  static std::optional<BLECharacteristic> characteristicOf(const Entry &entry,
                                                           const UUID &characteristic);
  void deliver(DelegateEvent event);
  // Delivers only while the link of `epoch` is still up.
  void deliverOnLink(const UUID &peripheral, std::uint64_t epoch, DelegateEvent event);
  void reportIfScanned(Entry &entry);
  void tryCompleteConnect(const UUID &peripheral);
  void endLink(Entry &entry, std::optional<BLEError> error);

  runtime::Loop &loop_;
  BLEManagerState state_;
  BLEDelegateList delegates_;
  std::optional<UUID> scanService_;
  std::map<UUID, Entry> entries_;
  std::vector<Write> writes_;
  std::vector<Read> reads_;
  std::optional<BLEError> failConnect_, failServices_, failCharacteristics_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove::platform::fake
