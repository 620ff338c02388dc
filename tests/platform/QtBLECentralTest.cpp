/*
 * Checks the mapping between Bluetooth addresses and peripheral identifiers, and how the central
 * behaves on a machine without an adapter. The mapping tests are plain function calls, while the
 * central needs an application and a running event loop, because its state reaches the delegate
 * through that loop. The recorder collects what the delegate is told and quits the loop on the
 * first state update, which lets the test go on.
 */
#include "platform/qt/BLECentral.h"
#include "platform/qt/QtLoop.h"

#include "TestApplication.h"

#include <QBluetoothLocalDevice>
#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace dialgrove::platform::qt {
namespace {

TEST(QtBLEIdentifierTest, AddressAndIdentifierMapBothWays) {
  EXPECT_EQ(peripheralIdentifier(0xA4C138F00D12).uuidString(),
            "D1A1C0DE-B1E0-8000-8000-A4C138F00D12"); // the same on every run and machine
  // Both ends of the 48-bit range and one address in between; zero must come back as an address
  // and not as nothing.
  for (const std::uint64_t address :
       {std::uint64_t{0}, std::uint64_t{0xA4C138F00D12}, std::uint64_t{0xFFFFFFFFFFFF}}) {
    EXPECT_EQ(peripheralAddress(peripheralIdentifier(address)), address);
  }
  EXPECT_NE(peripheralIdentifier(1), peripheralIdentifier(2));
  // An identifier from elsewhere (another platform, a hand-edited store) names no address.
  EXPECT_EQ(peripheralAddress(*UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")), std::nullopt);
}

// Counts the discovery and connection events it overrides, so the test can show that none came.
class Recorder final : public BLECentralDelegate {
public:
  void centralDidUpdateState(BLEManagerState state) override {
    states.push_back(state);
    QCoreApplication::quit();
  }
  void didDiscover(const BLEPeripheral &, const std::optional<std::string> &) override {
    ++otherEvents;
  }
  void didFailToConnect(const BLEPeripheral &, const std::optional<BLEError> &) override {
    ++otherEvents;
  }
  std::vector<BLEManagerState> states;
  int otherEvents = 0;
};

TEST(QtBLECentralTest, WithoutAnAdapterItIsUnsupportedAndIgnoresRequests) {
  testing::TestApplication app{"qtblecentraltest"};
  if (QBluetoothLocalDevice().isValid()) {
    GTEST_SKIP() << "this machine has a Bluetooth adapter";
  }
  QtLoop loop;
  BLECentral central(loop);
  Recorder recorder;
  auto events = central.connectDelegate(recorder);
  // The state can be read before the event loop has run; the delegate's notice is awaited further
  // down.
  EXPECT_EQ(central.state(), BLEManagerState::unsupported);

  const UUID id = peripheralIdentifier(0xA4C138F00D12);
  const std::array<UUID, 1> ids{id};
  central.scanForPeripherals(id);
  central.connect(id);
  EXPECT_FALSE(central.isScanning());
  EXPECT_TRUE(central.retrievePeripherals(ids).empty());
  EXPECT_EQ(central.peripheralState(id), BLEPeripheralState::disconnected);

  bool timedOut = false;
  // Ends the wait after ten seconds if no state update comes, so the test fails instead of
  // hanging.
  QTimer::singleShot(10000, &app, [&] {
    timedOut = true;
    QCoreApplication::quit();
  });
  QCoreApplication::exec();
  ASSERT_FALSE(timedOut);
  // Comparing the whole list also rules out a second update before the loop quit.
  EXPECT_EQ(recorder.states, (std::vector<BLEManagerState>{BLEManagerState::unsupported}));
  EXPECT_EQ(recorder.otherEvents, 0);
}

} // namespace
} // namespace dialgrove::platform::qt
