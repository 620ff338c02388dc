/*
 * Drives a PuckCentral against a fake Bluetooth stack, simulated pucks and a virtual clock,
 * covering the connection, the MIDI bridge and the commands without hardware or waiting. A test
 * adds a puck to the fake, builds the central and runs the loop; it then compares the central's
 * published properties with what the fake recorded and what the puck received. Answers from the
 * puck arrive while the loop runs, so checks made before a run see a call's immediate effects and
 * checks after it see the outcome. Delayed work additionally needs the clock to be advanced. Tests
 * with a table of setups often build a loop, fake central and PuckCentral per case, so that
 * nothing carries over between cases, while still sharing the fixture's MIDI, wake, log and USB
 * objects.
 */
#include "companion/PuckCentral.h"

#include "core/BLEMIDIHostEncoder.h"
#include "platform/fake/BLECentral.h"
#include "platform/fake/SimulatedPuck.h"
#include "platform/fake/UserDefaults.h"
#include "runtime/VirtualLoop.h"

#include "PuckStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using platform::BLEError;
using platform::BLEManagerState;
using platform::BLEWriteType;
using platform::fake::SimulatedPuck;
using Kind = PuckConnectionState::Kind;
namespace Encoder = BLEMIDIHostEncoder;

// Despite its name, a puck with this identifier counts as adopted only after a test saves the
// identifier in the store. Several tests use it as an ordinary, unadopted puck.
const UUID adoptedID = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const UUID otherID = *UUID::parse("0B4D2C6A-1F3E-4A5B-8C7D-9E0F1A2B3C4D");
// Taken from the fake itself, so the expectations on lastError compare with the same text the fake
// reports for a lost link.
const std::string linkLost = platform::fake::BLECentral::linkLostDescription;

// The device name and the advertised name start out equal. Tests about name matching overwrite
// them separately, because a puck may have one without the other.
SimulatedPuck::Options puckOptions(const UUID &id, std::optional<std::string> name = "Zerin TX") {
  SimulatedPuck::Options options;
  options.identifier = id;
  options.name = name;
  options.advertisedName = name;
  return options;
}

// Shared fixture: the PuckStack base brings the loop, the fakes and two pucks, and this class adds
// the central under test with recorders for its callbacks. Neither puck is visible to the central
// until a test passes it to ble.add.
class PuckCentralTest : public ::testing::Test, protected testing::PuckStack<> {
protected:
  // The first options describe `puck`, the second `other`. Their differing identifiers let a test
  // tell from connect requests which of the two the central asked for.
  PuckCentralTest() : PuckStack(puckOptions(adoptedID), puckOptions(otherID, "Zerin TX 02")) {}

  // Held by pointer so that a test can choose when the central is created and destroyed. As a
  // member of the derived class it also goes before the PuckStack base, whose objects were handed
  // to its constructor.
  std::unique_ptr<PuckCentral> central;
  // Counts link-ready callbacks over the whole test, so a reconnect raises it to 2. It stays at 0
  // in tests that build the central themselves without setting the callback.
  int linkReadyCalls = 0;
  // Controller and value pairs in order of arrival, widened to int so that a failed comparison
  // prints numbers rather than characters.
  std::vector<std::pair<int, int>> knobCCs;

  // The callbacks are set before the loop runs, because the first connection is made during that
  // run and its link-ready call would otherwise be missed. A test that must watch the very first
  // state changes builds the central by hand and subscribes before running.
  void start() {
    central = std::make_unique<PuckCentral>(loop, ble, store, midi, wake, log, detector);
    central->onMIDILinkReady = [this] { ++linkReadyCalls; };
    central->onKnobCC = [this](std::uint8_t cc, std::uint8_t value) {
      knobCCs.emplace_back(cc, value);
    };
    loop.runUntilIdle();
  }
  Kind state() const { return central->connectionState->kind; }
  // Counts from the creation of the fake, across reconnects. A test interested in one step
  // therefore takes a count beforehand and compares the difference.
  std::size_t readsOf(const UUID &characteristic) const {
    std::size_t n = 0;
    for (const auto &r : ble.reads()) {
      n += r.characteristic == characteristic ? 1U : 0U;
    }
    return n;
  }
  // Performs the work that is due now without moving the clock. Work scheduled for later, such as
  // the device-info refresh after a command, needs loop.advance.
  void run() { loop.runUntilIdle(); }
};

const PuckCentral::Attributes &attrs() {
  return PuckCentral::attributes();
}

// Walks through the adapter states and checks the text published for each. The puck stays out of
// range so that no connection interferes with the state being checked.
TEST_F(PuckCentralTest, BluetoothStatesBecomeTheirTexts) {
  struct Case {
    BLEManagerState state;
    const char *text;
  };
  const Case cases[] = {
      {BLEManagerState::unknown, "Initializing Bluetooth…"},
      {BLEManagerState::resetting, "Bluetooth is resetting…"},
      {BLEManagerState::unsupported, "Bluetooth LE is not available on this computer (no "
                                     "Bluetooth adapter, or BlueZ is not running)"},
      {BLEManagerState::unauthorized, "BlueZ refused this user the Bluetooth adapter"},
      {BLEManagerState::poweredOff, "Bluetooth is turned off"},
  };
  ble.add(puck, false);
  start();
  EXPECT_EQ(state(), Kind::scanning);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ble.setState(c.state);
    run();
    EXPECT_EQ(central->connectionState.get(), PuckConnectionState::bluetoothUnavailable(c.text));
  }
  // A number outside the table above, cast into the enum, must still give a usable text instead of
  // leaving the previous one standing.
  ble.setState(static_cast<BLEManagerState>(42));
  run();
  EXPECT_EQ(central->connectionState->text, "Bluetooth unavailable");

  // Planted by hand so that the later check for no error proves that powering on clears it; the
  // field might otherwise have been empty anyway.
  central->lastError = "stale";
  ble.setState(BLEManagerState::poweredOn);
  run();
  EXPECT_EQ(state(), Kind::scanning);
  EXPECT_EQ(central->lastError.get(), std::nullopt);
  EXPECT_EQ(ble.scannedService(), attrs().bleMIDIService);
}

TEST_F(PuckCentralTest, FirstKnownPuckIsConnectedAndItsServicesRead) {
  ble.add(puck);
  std::vector<Kind> states;
  // Built here rather than through start(), because the subscription has to exist before the loop
  // delivers the first state.
  central = std::make_unique<PuckCentral>(loop, ble, store, midi, wake, log, detector);
  auto sub = central->connectionState.subscribe(
      [&](const PuckConnectionState &s) { states.push_back(s.kind); });
  central->onMIDILinkReady = [this] { ++linkReadyCalls; };
  run();

  // The whole sequence is compared, so an additional or repeated state would fail the test as well
  // as a missing one.
  EXPECT_EQ(states, (std::vector<Kind>{Kind::scanning, Kind::connecting, Kind::connected}));
  EXPECT_FALSE(ble.isScanning());
  EXPECT_EQ(central->connectedPeripheralID.get(), adoptedID);
  EXPECT_EQ(central->connectedPeripheralName.get(), "Zerin TX");
  EXPECT_TRUE(central->hasAdoptionService.get());
  EXPECT_TRUE(central->hasControlService.get());
  EXPECT_TRUE(central->isMIDILinkReady.get());
  EXPECT_EQ(linkReadyCalls, 1);
  // The Wi-Fi and update characteristics appear here and in the list of reads below: the read
  // gives the value at connect time, the notification gives later changes.
  for (const UUID &notified : {attrs().bleMIDIDataIO, attrs().wifiStatus, attrs().otaConfig}) {
    EXPECT_TRUE(ble.isNotifying(adoptedID, notified));
  }
  for (const UUID &read :
       {attrs().deviceInfo, attrs().modelNumber, attrs().wifiStatus, attrs().otaConfig}) {
    EXPECT_EQ(readsOf(read), 1U);
  }
  ASSERT_TRUE(central->deviceInfo->has_value());
  EXPECT_EQ(central->deviceInfo->value(), puck.deviceInfo());
  EXPECT_EQ(central->disModelNumber.get(), "ZTX-BATV2");
  EXPECT_TRUE(log.contains("Zerin TX DIS Model Number (0x2A24): ZTX-BATV2"));
  EXPECT_EQ(central->wifiStatus->value().state, "disconnected");
  EXPECT_EQ(central->otaStatus->value().state, "idle");
  // True although the puck carries adoptedID: nothing was saved in the store, and the puck's own
  // record says that it has no host.
  EXPECT_TRUE(central->isUnadoptedPuckConnected());
  EXPECT_EQ(central->lastError.get(), std::nullopt);
}

// Acceptance by name ignores case and treats a hyphen or underscore like the space, so "ZERIN_tx
// 02" passes, while "Zerin" alone is too little. Either the advertised name or the device name may
// supply the match, and an adopted identifier needs no name.
TEST_F(PuckCentralTest, OnlyKnownNamesOrTheAdoptedPuckAreAccepted) {
  struct Case {
    std::optional<std::string> advertised, deviceName;
    bool adopted, connects;
    // Null exactly in the rows that must not connect, where the check becomes that no connection
    // was even requested. In the last row the expected name is the fallback shown for a puck that
    // supplies none.
    const char *shownName;
  };
  const Case cases[] = {
      {"Speaker", "Speaker", false, false, nullptr},
      {"zerin-tx", std::nullopt, false, true, "zerin-tx"},
      {"ZERIN_tx 02", "ZERIN_tx 02", false, true, "ZERIN_tx 02"},
      {std::nullopt, "Tessalumen", false, true, "Tessalumen"},
      {"Zerin", "Zerin", false, false, nullptr},
      {std::nullopt, std::nullopt, true, true, "Zerin TX"}, // adopted, no name at all
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.advertised.value_or(c.deviceName.value_or("(none)")));
    runtime::VirtualLoop caseLoop;
    SimulatedPuck::Options options = puckOptions(otherID);
    options.advertisedName = c.advertised;
    options.name = c.deviceName;
    SimulatedPuck p(caseLoop, options);
    platform::fake::BLECentral caseBLE(caseLoop);
    platform::fake::UserDefaults caseDefaults;
    AdoptionStore caseStore(caseDefaults, host);
    if (c.adopted) {
      caseStore.saveAdoption(otherID);
    }
    PuckCentral pc(caseLoop, caseBLE, caseStore, midi, wake, log, detector);
    // Lets the central finish its start while the stack knows no puck. Adding the puck earlier
    // would leave open whether the scan or a direct request by identifier had found it.
    caseLoop.runUntilIdle();
    // Unknown to the stack until the scan sees it, so only the scan can accept it.
    caseBLE.add(p);
    caseLoop.runUntilIdle();
    EXPECT_EQ(pc.connectionState->is(Kind::connected), c.connects);
    if (c.shownName != nullptr) {
      EXPECT_EQ(pc.connectedPeripheralName.get(), c.shownName);
    } else {
      EXPECT_EQ(caseBLE.connectRequests(otherID), 0U);
    }
  }
}

TEST_F(PuckCentralTest, PendingAdoptedReconnectOnlyRemembersOtherPucks) {
  store.saveAdoption(adoptedID);
  ble.add(puck, false); // adopted but out of range
  ble.add(other);
  start();
  EXPECT_EQ(state(), Kind::reconnecting);
  EXPECT_TRUE(ble.isScanning()); // scanning runs alongside and keeps reconnecting
  // This one request stays pending for as long as the puck is out of range. The count is what
  // shows that the central does not keep asking.
  EXPECT_EQ(ble.connectRequests(adoptedID), 1U);
  EXPECT_EQ(ble.connectRequests(otherID), 0U); // discovered, remembered, not connected

  // An hour of virtual time. A time-out hidden in the central or the fake would show here as a
  // changed state.
  loop.advance(3600); // no time-out anywhere
  EXPECT_EQ(state(), Kind::reconnecting);

  ble.setInRange(adoptedID, true);
  run();
  EXPECT_EQ(state(), Kind::connected);
  EXPECT_EQ(central->connectedPeripheralID.get(), adoptedID);
  EXPECT_EQ(ble.connectRequests(otherID), 0U);
}

TEST_F(PuckCentralTest, DiscoveryWhileConnectedChangesNothing) {
  ble.add(puck);
  start();
  ASSERT_EQ(state(), Kind::connected);
  // The central stopped its own scan when it connected. Without this scan the second puck would
  // not be discovered at all, and the checks below would pass without testing anything.
  ble.scanForPeripherals(attrs().bleMIDIService); // a scan someone else left running
  ble.add(other);
  run();
  EXPECT_EQ(central->connectedPeripheralID.get(), adoptedID);
  EXPECT_EQ(ble.connectRequests(otherID), 0U);
  EXPECT_EQ(state(), Kind::connected);
}

TEST_F(PuckCentralTest, AdoptedPuckDroppingOutIsReconnectedKeepingItsName) {
  store.saveAdoption(adoptedID);
  ble.add(puck);
  start();
  ASSERT_EQ(state(), Kind::connected);
  // Stands for a value the host sent earlier. It tells the two events apart: the disconnect must
  // keep the entry, and the next link-ready must clear it.
  central->lastHostCCSent[28] = 95;

  ble.setInRange(adoptedID, false);
  run();
  EXPECT_EQ(state(), Kind::reconnecting);
  EXPECT_EQ(central->connectedPeripheralName.get(), "Zerin TX");
  EXPECT_EQ(central->connectedPeripheralID.get(), adoptedID);
  EXPECT_EQ(central->lastError.get(), linkLost);
  EXPECT_FALSE(central->isMIDILinkReady.get());
  EXPECT_EQ(central->deviceInfo.get(), std::nullopt);
  EXPECT_FALSE(central->hasAdoptionService.get());
  // The first request came from the start and the second from the lost link. The fake holds it
  // open until the puck is back in range.
  EXPECT_EQ(ble.connectRequests(adoptedID), 2U); // asked again at once
  EXPECT_FALSE(central->writeBLEMIDI(Encoder::controlChangePacket(1, 28, 90)));
  EXPECT_EQ(central->lastHostCCSent.count(28), 1U); // kept over a disconnect

  ble.setInRange(adoptedID, true);
  run();
  EXPECT_EQ(state(), Kind::connected);
  EXPECT_EQ(central->lastError.get(), std::nullopt);
  EXPECT_TRUE(central->lastHostCCSent.empty()); // link ready starts afresh
  EXPECT_EQ(linkReadyCalls, 2);
}

// Counterpart to the adopted case: a puck that is not in the store loses its name and identifier
// with the link, and no request stays pending for it. It comes back only by being discovered
// again.
TEST_F(PuckCentralTest, OtherPuckDroppingOutGoesBackToScanning) {
  ble.add(other);
  start();
  ASSERT_EQ(state(), Kind::connected);
  ble.setInRange(otherID, false);
  run();
  EXPECT_EQ(state(), Kind::scanning);
  EXPECT_EQ(central->connectedPeripheralName.get(), std::nullopt);
  EXPECT_EQ(central->connectedPeripheralID.get(), std::nullopt);
  EXPECT_EQ(central->activePeripheral(), std::nullopt);
  EXPECT_EQ(central->lastError.get(), linkLost);
  EXPECT_TRUE(ble.isScanning());

  ble.setInRange(otherID, true); // found again by the scan
  run();
  EXPECT_EQ(state(), Kind::connected);
}

// The adopted row expects reconnecting twice, once for the request at start and once for the new
// request after the failure. The other row goes through scanning again, so it needs a fresh
// discovery before its second request.
TEST_F(PuckCentralTest, FailedConnectionIsHandledLikeADisconnect) {
  struct Case {
    bool adopted;
    std::vector<Kind> states;
  };
  const Case cases[] = {
      // The adopted puck is asked for again at once; another puck is found again by the scan.
      {true, {Kind::reconnecting, Kind::reconnecting, Kind::connected}},
      // (scanning is published twice: by the disconnect, then by the scan it starts)
      {false,
       {Kind::scanning, Kind::connecting, Kind::scanning, Kind::scanning, Kind::connecting,
        Kind::connected}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.adopted);
    runtime::VirtualLoop caseLoop;
    SimulatedPuck p(caseLoop, puckOptions(adoptedID));
    platform::fake::BLECentral caseBLE(caseLoop);
    // Out of range at first, so that the failure can be armed before any connection completes.
    caseBLE.add(p, false);
    platform::fake::UserDefaults caseDefaults;
    AdoptionStore caseStore(caseDefaults, host);
    if (c.adopted) {
      caseStore.saveAdoption(adoptedID);
    }
    PuckCentral pc(caseLoop, caseBLE, caseStore, midi, wake, log, detector);
    std::vector<Kind> states;
    // The whole history is collected, because the failure and the successful second attempt happen
    // in the same run. By the time that run ends, lastError has already been cleared.
    std::vector<std::optional<std::string>> errors;
    auto stateSub = pc.connectionState.subscribe(
        [&](const PuckConnectionState &s) { states.push_back(s.kind); });
    auto errorSub =
        pc.lastError.subscribe([&](const std::optional<std::string> &e) { errors.push_back(e); });
    caseLoop.runUntilIdle();
    // Must come before the puck is put in range: once it is, the next run completes the
    // connection, and the failure would be armed too late.
    caseBLE.failNextConnect(BLEError{"Peer removed pairing information"});
    caseBLE.setInRange(adoptedID, true);
    caseLoop.runUntilIdle();
    EXPECT_EQ(states, c.states);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Peer removed pairing information"),
              errors.end());
    EXPECT_EQ(pc.lastError.get(), std::nullopt); // cleared by the connection that followed
    // One request that failed and one that succeeded, in both rows. A higher count would mean that
    // the failure was answered with more than one retry.
    EXPECT_EQ(caseBLE.connectRequests(adoptedID), 2U);
  }
}

// A puck entering update mode drops the link by itself. The central has to treat that as the
// expected result of its command, for an adopted puck and for another one alike.
TEST_F(PuckCentralTest, UpdateModeDisconnectIsExpectedAndLeavesNoError) {
  for (const bool adopted : {true, false}) {
    SCOPED_TRACE(adopted);
    runtime::VirtualLoop caseLoop;
    SimulatedPuck p(caseLoop, puckOptions(adoptedID));
    platform::fake::BLECentral caseBLE(caseLoop);
    caseBLE.add(p);
    platform::fake::UserDefaults caseDefaults;
    AdoptionStore caseStore(caseDefaults, host);
    if (adopted) {
      caseStore.saveAdoption(adoptedID);
    }
    PuckCentral pc(caseLoop, caseBLE, caseStore, midi, wake, log, detector);
    caseLoop.runUntilIdle();
    ASSERT_TRUE(pc.connectionState->is(Kind::connected));

    // The name is blank but not absent. It is trimmed to nothing and then handled as if no network
    // had been given, which the banner and the puck's received request both confirm.
    pc.enterOTAMode("  ", "secret");
    EXPECT_TRUE(pc.connectionState->is(Kind::otaModeRequested));
    EXPECT_EQ(pc.statusBanner.get(),
              "Entering Wi-Fi OTA mode (SoftAP Tessalumen-OTA at 192.168.4.1)");
    EXPECT_TRUE(pc.isBusy.get());
    // Well past the 250 ms after which an acknowledged command normally leads to a device-info
    // read, so the read count checked below would reveal such a refresh.
    caseLoop.advance(1.0);
    ASSERT_TRUE(p.updateMode().has_value());
    EXPECT_EQ(p.updateMode()->ssid, std::nullopt); // a blank name asks for the access point
    EXPECT_FALSE(p.isLinked());
    // The link is already gone, yet the state is neither reconnecting nor scanning: the requested
    // update outranks the usual handling of a disconnect.
    EXPECT_TRUE(pc.connectionState->is(Kind::otaModeRequested));
    EXPECT_EQ(pc.lastError.get(), std::nullopt);
    EXPECT_FALSE(pc.isBusy.get());
    // The four are the reads made on connecting: device info, model number, Wi-Fi status and
    // update status.
    EXPECT_EQ(caseBLE.reads().size(), 4U); // no device-info refresh after the update command

    // Back from the update: the adopted puck's pending request completes; another puck is
    // found again by the scan.
    p.leaveUpdateMode();
    caseLoop.runUntilIdle();
    EXPECT_TRUE(pc.connectionState->is(Kind::connected));
  }
}

TEST_F(PuckCentralTest, UpdateModeWithANetworkNamesIt) {
  ble.add(puck);
  start();
  // Blanks and the line break around the name are trimmed and the one inside it is kept, so both
  // the banner and the puck get "Studio Net".
  central->enterOTAMode(" Studio Net\n", "");
  EXPECT_EQ(central->statusBanner.get(),
            "Entering Wi-Fi OTA mode on Studio Net (fallback: Tessalumen-OTA)");
  run();
  ASSERT_TRUE(puck.updateMode().has_value());
  EXPECT_EQ(puck.updateMode()->ssid, "Studio Net");
  EXPECT_EQ(puck.updateMode()->pass.value_or(""), ""); // an empty pass phrase is sent empty
}

TEST_F(PuckCentralTest, PuckWithoutControlServiceStillWorksAsAKnob) {
  SimulatedPuck::Options options = puckOptions(otherID);
  // Both services are left out of the simulated puck, which leaves the MIDI service. The knob has
  // to work with that alone.
  options.controlService = false;
  options.adoptionService = false;
  SimulatedPuck oldPuck(loop, options);
  ble.add(oldPuck);
  start();
  EXPECT_EQ(state(), Kind::connected);
  EXPECT_FALSE(central->hasControlService.get());
  EXPECT_FALSE(central->hasAdoptionService.get());
  EXPECT_TRUE(central->isMIDILinkReady.get());
  // With the service absent there is nothing to read, and the two records stay empty instead of
  // being filled with defaults.
  EXPECT_EQ(readsOf(attrs().wifiStatus) + readsOf(attrs().otaConfig), 0U);
  EXPECT_EQ(central->wifiStatus.get(), std::nullopt);
  EXPECT_EQ(central->otaStatus.get(), std::nullopt);
  // The command is turned down before the state changes, which is why the state checked next is
  // still connected and not otaModeRequested.
  central->enterOTAMode(std::nullopt, std::nullopt);
  EXPECT_EQ(central->lastError.get(), "Adoption Control characteristic is not ready.");
  EXPECT_EQ(state(), Kind::connected);
  EXPECT_TRUE(oldPuck.turn(28, 60));
  run();
  EXPECT_EQ(midiSystem.sentBatches.size(), 1U);
  // oldPuck is local to this test while the fake central belongs to the fixture and outlives it,
  // so the puck has to be taken out before it is destroyed.
  ble.remove(otherID);
  run();
}

// The two kinds of failure are treated differently. Failed service discovery makes the connection
// useless, so it is dropped and made again. Failed characteristic discovery costs the one service
// concerned, and the link stays up with the rest.
TEST_F(PuckCentralTest, DiscoveryErrorsGoToLastError) {
  // A connection whose services cannot be discovered is of no use: it is made again at once,
  // and the next one discovers again.
  ble.add(puck);
  ble.failNextServiceDiscovery(BLEError{"Unlikely error."});
  central = std::make_unique<PuckCentral>(loop, ble, store, midi, wake, log, detector);
  std::vector<std::optional<std::string>> errors;
  auto sub = central->lastError.subscribe(
      [&](const std::optional<std::string> &e) { errors.push_back(e); });
  run();
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Unlikely error."), errors.end());
  EXPECT_TRUE(
      log.contains("Tessalumen BLE: Unlikely error.; the connection is dropped and made again"));
  // The first request led to the connection that was dropped, the second to the one in use now.
  EXPECT_EQ(ble.connectRequests(adoptedID), 2U);
  EXPECT_EQ(state(), Kind::connected);
  EXPECT_TRUE(central->isMIDILinkReady.get());

  ble.setInRange(adoptedID, false);
  run();
  // Forgets the errors of the first half, so that what is found below must come from the
  // connection made next.
  errors.clear();
  ble.failNextCharacteristicDiscovery(BLEError{"Attribute not found."}); // BLE-MIDI's, the first
  ble.setInRange(adoptedID, true);
  run();
  EXPECT_EQ(state(), Kind::connected);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Attribute not found."), errors.end());
  // Connected and link-ready are separate facts: without its characteristic the MIDI service
  // cannot carry data, although the connection itself is good.
  EXPECT_FALSE(central->isMIDILinkReady.get());
  EXPECT_TRUE(central->hasAdoptionService.get()); // the other services were still discovered
}

TEST_F(PuckCentralTest, ALinkThatAnswersNothingIsDroppedAndMadeAgain) {
  // The stack calls the link connected, but every operation on it fails: after a few failures
  // in a row the connection counts as failed. The adopted puck is connected again; another puck
  // is given up and scanned for.
  struct Case {
    const char *name;
    bool adopted;
    Kind whileDropped;
  };
  const Case cases[] = {{"adopted", true, Kind::reconnecting},
                        {"not adopted", false, Kind::scanning}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.adopted) {
      // The store is shared by both rows, so the second row has to undo the adoption saved by the
      // first.
      store.saveAdoption(adoptedID);
    } else {
      store.clearAdoption();
    }
    ble.add(puck);
    start();
    ASSERT_TRUE(central->isMIDILinkReady.get());
    // The fake keeps counting across the rows, so the check below is made relative to this number.
    const std::size_t requests = ble.connectRequests(adoptedID);
    std::vector<Kind> states;
    auto sub = central->connectionState.subscribe(
        [&](const PuckConnectionState &s) { states.push_back(s.kind); });

    const BLEError dead{"Bluetooth operation failed (5)."};
    // Applies to the link that exists now. The connection made after the drop answers again
    // without the test lifting anything.
    ble.setUnresponsive(adoptedID, dead);
    // Host status is written without response, a refresh is read: all fail.
    EXPECT_TRUE(central->sendHostStatus(4, 1));
    run();
    // On a connected puck this issues a device-info read, which makes the second failure in a row
    // one of a different kind from the first.
    central->reconnectOrScan();
    run();
    EXPECT_EQ(state(), Kind::connected); // two failures: still connected
    // The third failure in a row, and the one that gives the link up.
    EXPECT_TRUE(central->sendHostStatus(4, 1));
    run();

    const std::string reason = "The puck stopped answering (" + dead.description + ")";
    EXPECT_TRUE(
        log.contains("Tessalumen BLE: " + reason + "; the connection is dropped and made again"));
    EXPECT_EQ(ble.connectRequests(adoptedID), requests + 1);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), c.whileDropped);
    // The new link answers: connected and ready again.
    EXPECT_EQ(state(), Kind::connected);
    EXPECT_TRUE(central->isMIDILinkReady.get());
    EXPECT_EQ(central->lastError.get(), std::nullopt);
    // Destroyed before the puck is removed, so that the removal is not taken for a lost link and
    // the next row starts with a new central.
    central.reset();
    ble.remove(adoptedID);
    run();
  }
}

TEST_F(PuckCentralTest, FailuresBetweenAnswersKeepTheLink) {
  // A puck that refuses a command now and then still answers: only failures in a row count.
  ble.add(puck);
  start();
  ASSERT_EQ(state(), Kind::connected);
  const std::size_t requests = ble.connectRequests(adoptedID);
  // Writes of commands are refused from here on, while reads are still answered. That mixture is
  // what separates a busy puck from a dead link.
  puck.setWriteError(attrs().controlProvision, BLEError{"Busy."});
  // Twice the limit, with one refused write and one answered read per round. If the count were not
  // reset by an answer, the link would be dropped about halfway through.
  for (int i = 0; i < 2 * PuckCentral::maxConsecutiveFailures; ++i) {
    central->setModel(Model::fourI4);
    run();
    EXPECT_EQ(central->lastError.get(), "Command write failed: Busy.");
    central->reconnectOrScan(); // a device-info read that is answered
    run();
  }
  EXPECT_EQ(state(), Kind::connected);
  EXPECT_EQ(ble.connectRequests(adoptedID), requests);
}

TEST_F(PuckCentralTest, PeripheralVanishingMidDiscoveryLeavesAConsistentState) {
  ble.add(other);
  central = std::make_unique<PuckCentral>(loop, ble, store, midi, wake, log, detector);
  // Services are known, characteristics not yet: the stack forgets the puck right then.
  auto sub = central->hasAdoptionService.subscribe([&](bool has) {
    if (has) {
      ble.remove(otherID);
    }
  });
  run();
  EXPECT_EQ(state(), Kind::scanning);
  EXPECT_FALSE(central->isMIDILinkReady.get());
  EXPECT_FALSE(central->hasAdoptionService.get());
  EXPECT_EQ(central->deviceInfo.get(), std::nullopt);
  EXPECT_EQ(central->activePeripheral(), std::nullopt);
  // The link counts as lost, with the usual text, and everything learnt so far is withdrawn. No
  // half-filled record may remain from a discovery that did not finish.
  EXPECT_EQ(central->lastError.get(), linkLost);
  EXPECT_FALSE(central->writeBLEMIDI(Encoder::controlChangePacket(1, 28, 1)));
}

TEST_F(PuckCentralTest, BluetoothOffEndsTheLinkAndPowerOnReconnects) {
  store.saveAdoption(adoptedID);
  ble.add(puck);
  start();
  ASSERT_EQ(state(), Kind::connected);
  ble.setState(BLEManagerState::poweredOff);
  run();
  EXPECT_EQ(central->connectionState.get(),
            PuckConnectionState::bluetoothUnavailable("Bluetooth is turned off"));
  EXPECT_FALSE(central->isMIDILinkReady.get());
  // Turning the adapter off ends the link as well, but the state text already gives the reason, so
  // no lost-link error is added to it.
  EXPECT_EQ(central->lastError.get(), std::nullopt);
  ble.setState(BLEManagerState::poweredOn);
  run();
  EXPECT_EQ(state(), Kind::connected);
}

TEST_F(PuckCentralTest, WakeReArmsTheAdoptedReconnectUnlessConnected) {
  ble.add(puck, false);
  start();
  EXPECT_EQ(state(), Kind::scanning);
  store.saveAdoption(adoptedID); // adopted elsewhere meanwhile; nothing re-arms by itself
  EXPECT_EQ(ble.connectRequests(adoptedID), 0U);
  // Takes effect within the call: the state and the request count are checked before the loop runs
  // again.
  wake.wake();
  EXPECT_EQ(state(), Kind::reconnecting);
  EXPECT_EQ(ble.connectRequests(adoptedID), 1U);
  ble.setInRange(adoptedID, true);
  run();
  EXPECT_EQ(state(), Kind::connected);
  wake.wake();
  run();
  // Still the single request from before. A wake while connected must not ask for a puck that is
  // already there.
  EXPECT_EQ(ble.connectRequests(adoptedID), 1U);
  EXPECT_EQ(state(), Kind::connected);

  central.reset();
  // The central subscribes to the wake source for its lifetime. A subscription left behind would
  // call into a destroyed object at the next wake.
  EXPECT_EQ(wake.subscriberCount(), 0U);
}

TEST_F(PuckCentralTest, ReconnectOrScanRereadsWhenConnectedAndScansOtherwise) {
  ble.add(puck);
  start();
  central->lastError = "old";
  central->reconnectOrScan();
  EXPECT_EQ(central->lastError.get(), std::nullopt);
  run();
  // One read from connecting and one from the call above. A connected central refreshes its data
  // instead of starting a scan.
  EXPECT_EQ(readsOf(attrs().deviceInfo), 2U);

  ble.setInRange(adoptedID, false);
  run();
  EXPECT_EQ(state(), Kind::scanning);
  // The lost link had already started a scan. Stopping it by hand makes the next check show that
  // reconnectOrScan starts one itself.
  ble.stopScan();
  central->reconnectOrScan();
  EXPECT_TRUE(ble.isScanning());
  EXPECT_EQ(central->lastError.get(), std::nullopt);

  ble.setState(BLEManagerState::poweredOff);
  run();
  central->lastError = "kept";
  central->reconnectOrScan(); // does nothing while Bluetooth is off
  EXPECT_EQ(central->lastError.get(), "kept");
}

TEST_F(PuckCentralTest, StatusRecordsThatDoNotParse) {
  ble.add(puck);
  start();
  // Status notifications that do not parse leave the records as they were, without an error.
  const auto before = central->deviceInfo.get();
  central->lastError = std::nullopt;
  // The two payloads are unusable in different ways: {"s"} is not valid JSON, while {} is valid
  // but has none of the expected fields. Both must leave the last good record in place.
  ASSERT_TRUE(ble.notify(adoptedID, attrs().wifiStatus,
                         std::vector<std::uint8_t>{'{', '"', 's', '"', '}'}));
  ASSERT_TRUE(ble.notify(adoptedID, attrs().otaConfig, std::vector<std::uint8_t>{'{', '}'}));
  run();
  EXPECT_EQ(central->wifiStatus->value().state, "disconnected");
  EXPECT_EQ(central->otaStatus->value().state, "idle");
  EXPECT_EQ(central->deviceInfo.get(), before);
  EXPECT_EQ(central->lastError.get(), std::nullopt);
}

// A damaged value that was explicitly read is reported in lastError, unlike the unusable
// notifications in the test before. In both cases the old record is kept.
TEST_F(PuckCentralTest, DamagedStatusValuesKeepWhatWasThere) {
  ble.add(puck);
  start();
  const auto before = central->deviceInfo.get();
  ASSERT_TRUE(before.has_value());
  // A JSON object cut off after its first key.
  puck.setRawValue(attrs().deviceInfo, std::vector<std::uint8_t>{'{', '"', 'v', '"'});
  central->reconnectOrScan(); // re-reads the device info
  run();
  EXPECT_EQ(central->deviceInfo.get(), before);
  ASSERT_TRUE(central->lastError->has_value());
  // Finding the text at position 0 means that the message starts with it. The parser's own wording
  // follows and is left open.
  EXPECT_EQ(central->lastError->value().rfind("Failed to parse Device Info JSON: ", 0), 0U);

  // A good record clears the error; a blank model number changes nothing.
  puck.setRawValue(attrs().deviceInfo, std::nullopt);
  central->reconnectOrScan();
  run();
  EXPECT_EQ(central->lastError.get(), std::nullopt);

  // A space, a zero byte and a line break, which count as blank together. The reconnect below
  // makes the central read the model number afresh.
  puck.setRawValue(attrs().modelNumber, std::vector<std::uint8_t>{' ', '\0', '\n'});
  ble.setInRange(adoptedID, false);
  run();
  ble.setInRange(adoptedID, true);
  run();
  EXPECT_EQ(central->disModelNumber.get(), std::nullopt);
}

TEST_F(PuckCentralTest, UnadoptedPuckIsTheOneReportingNoHost) {
  for (const bool adopted : {false, true}) {
    SCOPED_TRACE(adopted);
    runtime::VirtualLoop caseLoop;
    SimulatedPuck::Options options = puckOptions(otherID);
    options.deviceInfo.adopted = adopted;
    SimulatedPuck p(caseLoop, options);
    platform::fake::BLECentral caseBLE(caseLoop);
    caseBLE.add(p);
    PuckCentral pc(caseLoop, caseBLE, store, midi, wake, log, detector);
    // Checked before the loop has run: without a device info the answer is no, so nobody is
    // offered an adoption on a guess.
    EXPECT_FALSE(pc.isUnadoptedPuckConnected()); // nothing known yet
    caseLoop.runUntilIdle();
    EXPECT_EQ(pc.isUnadoptedPuckConnected(), !adopted);
  }
}

// MIDI bridging --------------------------------------------------------------------------------

// On a stock BlueZ the knob's MIDI reaches the companion through BlueZ's own port: that port
// is the link's input, not a second source to warn about; any other one still is.
TEST_F(PuckCentralTest, TheStacksOwnMIDIPortOfTheLinkIsNoDuplicate) {
  // Starts with the port reported as a conflict. This shows that the warning works and that it is
  // the link which removes it later.
  midiSystem.systemSources = {{false, std::nullopt, "Zerin TX Bluetooth", "Zerin TX"}};
  midi.refreshSystemMIDISources();
  ASSERT_EQ(midi.conflictingExternalSourceName.get(), "Zerin TX Bluetooth");

  store.saveAdoption(adoptedID);
  // Tells the fake that this puck's MIDI comes in through the named port of the stack. The central
  // learns of it with the link, and the port then stops counting as a second source.
  ble.stackMIDISources[adoptedID] = "Zerin TX Bluetooth";
  ble.add(puck);
  start();
  ASSERT_TRUE(central->isMIDILinkReady.get());
  EXPECT_EQ(midi.conflictingExternalSourceName.get(), std::nullopt);
  EXPECT_TRUE(log.contains("Tessalumen MIDI: the knob's MIDI arrives through Zerin TX Bluetooth "
                           "(the Bluetooth stack's own port) and goes out of Zerin TX"));

  // Another source for the knob (a second connection, another program) is still reported.
  midiSystem.systemSources.push_back({false, std::nullopt, "Zerin TX MIDI 1", "Zerin TX"});
  midi.refreshSystemMIDISources();
  EXPECT_EQ(midi.conflictingExternalSourceName.get(), "Zerin TX MIDI 1");

  // A link over GATT has no such port: BlueZ's port, should it exist, is a duplicate again.
  midiSystem.systemSources.pop_back();
  ble.stackMIDISources.clear();
  ble.setInRange(adoptedID, false);
  run();
  ble.setInRange(adoptedID, true);
  run();
  ASSERT_TRUE(central->isMIDILinkReady.get());
  EXPECT_EQ(midi.conflictingExternalSourceName.get(), "Zerin TX Bluetooth");
}

// Follows one turn of the knob through everything it touches: the echo guard, the remembered host
// values, the callbacks and the MIDI output.
TEST_F(PuckCentralTest, KnobCCIsGuardedForgottenReportedAndRepublished) {
  ble.add(puck);
  start();
  // Two entries, so that the test can see controller 28 being dropped when the knob moves it and
  // controller 49 being left alone.
  central->lastHostCCSent = {{28, 95}, {49, 0}};
  std::vector<std::vector<MIDIMessage>> diagnostics;
  central->onKnobMIDI = [&](const MIDIMessageList &m) { diagnostics.push_back(m.toVector()); };
  // Moves the clock off zero, so that the time stored in the guard is recognisably the time of
  // arrival.
  loop.advance(2.5);
  // Two bytes of header and timestamp, then 0xB0 for a control change on channel 1, 0x1C for
  // controller 28 and 0x40 for value 64.
  ASSERT_TRUE(puck.sendPacket(std::vector<std::uint8_t>{0x80, 0x80, 0xB0, 0x1C, 0x40}));
  run();
  ASSERT_EQ(central->echoGuard.recent().size(), 1U);
  EXPECT_EQ(central->echoGuard.recent()[0], (KnobEchoGuard::Event{1, 28, 64, 2.5}));
  EXPECT_EQ(central->lastHostCCSent, (std::map<std::uint8_t, std::uint8_t>{{49, 0}}));
  EXPECT_EQ(knobCCs, (std::vector<std::pair<int, int>>{{28, 64}}));
  ASSERT_EQ(midiSystem.sentBatches.size(), 1U);
  // One Universal MIDI Packet word: 0x20 marks a MIDI 1.0 channel message in group 0, and the same
  // three MIDI bytes follow it.
  EXPECT_EQ(midiSystem.sentBatches[0], (std::vector<std::uint32_t>{0x20B01C40}));
  EXPECT_EQ(midi.packetCount.get(), 1U);
  EXPECT_EQ(diagnostics, (std::vector<std::vector<MIDIMessage>>{{MIDIMessage(0xB0, 28, 64, 3)}}));
  // Immediately after the turn, a host update for the same channel and controller is held back, so
  // that the host does not answer the knob's own movement.
  EXPECT_TRUE(central->echoGuard.shouldSuppressHostUpdate(1, 28, loop.now()));
}

TEST_F(PuckCentralTest, InboundPacketsOnePublishPerPacket) {
  struct Case {
    const char *name;
    std::vector<std::uint8_t> packet;
    std::vector<std::pair<int, int>> knobCCs;
    std::vector<std::uint8_t> guardedChannels;
    std::size_t sends, messages;
  };
  // Channels are counted from 1, so 0xB4 is channel 5. In the running-status row, 0x1D 0x11 comes
  // without a status byte of its own and reuses 0xB0, giving controller 29 and value 17. However
  // many messages a packet holds, they go out in one batch; a packet yielding none sends nothing.
  const Case cases[] = {
      {"CC on channel 5", {0x80, 0x80, 0xB4, 0x15, 0x22}, {{21, 34}}, {5}, 1, 1},
      {"Note On and CC",
       {0x80, 0x80, 0x90, 0x3C, 0x64, 0x80, 0xB0, 0x57, 0x7F},
       {{87, 127}},
       {1},
       1,
       2},
      {"running status",
       {0x80, 0x80, 0xB0, 0x1C, 0x10, 0x1D, 0x11},
       {{28, 16}, {29, 17}},
       {1, 1},
       1,
       2},
      {"lone timestamp", {0x80, 0x80}, {}, {}, 0, 0},
      {"SysEx", {0x80, 0x80, 0xF0, 0x01, 0x02, 0x80, 0xF7}, {}, {}, 0, 0},
      {"no header bit", {0x00, 0x80, 0xB0, 0x1C, 0x40}, {}, {}, 0, 0},
      {"cut off", {0x80, 0x80, 0xB0, 0x1C}, {}, {}, 0, 0},
      {"empty", {}, {}, {}, 0, 0},
      {"clock", {0x80, 0x80, 0xF8}, {}, {}, 1, 1},
  };
  ble.add(puck);
  start();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    knobCCs.clear();
    midiSystem.sentBatches.clear();
    puck.sendPacket(c.packet);
    run();
    EXPECT_EQ(knobCCs, c.knobCCs);
    ASSERT_EQ(midiSystem.sentBatches.size(), c.sends);
    if (c.sends > 0) {
      EXPECT_EQ(midiSystem.sentBatches[0].size(), c.messages);
    }
    std::vector<std::uint8_t> guardedNow;
    for (const auto &event : central->echoGuard.recent()) {
      // The clock does not move while the packet is handled and moves on by a second after each
      // case, so an equal time picks out the events of this case.
      if (event.time == loop.now()) {
        guardedNow.push_back(event.channel);
      }
    }
    EXPECT_EQ(guardedNow, c.guardedChannels);
    loop.advance(1.0); // let the guard forget
  }
  EXPECT_EQ(state(), Kind::connected);
}

// Feeds the packet reader arbitrary bytes. The expectations are general: the link stays up, no
// error appears, no empty batch is handed on, and the reader works normally after a reconnect.
TEST_F(PuckCentralTest, AnyNotificationValueIsSafe) {
  ble.add(puck);
  start();
  // A fixed seed gives the same packets on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // Takes the higher bits, because the low bits of a generator of this kind repeat after short
    // cycles. The multiplication wraps around, which is defined for unsigned numbers.
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (int i = 0; i < 2000; ++i) {
    // Lengths from 0 to 40, so empty packets and ones too short for a message are included.
    std::vector<std::uint8_t> packet(next() % 41);
    for (auto &b : packet) {
      b = next();
    }
    puck.sendPacket(packet);
    run();
  }
  EXPECT_EQ(state(), Kind::connected);
  EXPECT_TRUE(central->isMIDILinkReady.get());
  EXPECT_EQ(central->lastError.get(), std::nullopt);
  for (const auto &sent : midiSystem.sentBatches) {
    EXPECT_FALSE(sent.empty()); // never an empty hand-over
  }
  // Random bytes can form genuine control changes, so whatever was collected is dropped before the
  // one turn that is checked.
  knobCCs.clear();
  // Whatever SysEx the noise left open ends at a reconnect; then a turn reads as a turn.
  ble.setInRange(adoptedID, false);
  run();
  ble.setInRange(adoptedID, true);
  run();
  puck.turn(28, 3);
  run();
  EXPECT_EQ(knobCCs, (std::vector<std::pair<int, int>>{{28, 3}}));
}

TEST_F(PuckCentralTest, SysExSpanningPacketsIsSkippedAndResetOnReconnect) {
  ble.add(puck);
  start();
  // No closing 0xF7 follows, so the reader is still inside the SysEx when the link goes. That
  // state is kept between packets and has to end with the connection.
  puck.sendPacket(std::vector<std::uint8_t>{0x80, 0x80, 0xF0, 0x01, 0x02});
  run();
  // A reconnect forgets the unfinished SysEx, so its data bytes do not swallow the next CC.
  ble.setInRange(adoptedID, false);
  run();
  ble.setInRange(adoptedID, true);
  run();
  ASSERT_EQ(state(), Kind::connected);
  puck.turn(28, 5);
  run();
  EXPECT_EQ(knobCCs, (std::vector<std::pair<int, int>>{{28, 5}}));
}

// Sends a control change, a host status, a label and a meter, and checks them as the puck decoded
// them. A wrongly built packet would show up among the unreadable ones, not just as a missing
// value.
TEST_F(PuckCentralTest, HostWritesReachThePuckByTheWriteRule) {
  ble.add(puck);
  start();
  EXPECT_TRUE(central->writeBLEMIDI(Encoder::controlChangePacket(1, 28, 95)));
  EXPECT_TRUE(central->sendHostStatus(4, 1));
  EXPECT_TRUE(central->writeBLEMIDI(
      Encoder::setLabelPacket(Encoder::LabelKind::analogueInput, 0, "Vocal Mic")));
  EXPECT_TRUE(central->writeBLEMIDI(Encoder::encodeInputMeter(1, 85, 114, 1)));
  run();
  EXPECT_EQ(puck.ccValues(), (std::map<std::uint8_t, std::uint8_t>{{28, 95}}));
  EXPECT_EQ(puck.hostStatus(), (Encoder::HostStatusDecision{Encoder::HostStatusState::ready, 1}));
  EXPECT_EQ(puck.labels(), (std::map<PuckLabelTarget, std::string>{
                               {PuckLabelTarget::analogueInput(0), "Vocal Mic"}}));
  EXPECT_EQ(puck.meters().at(1), (SimulatedPuck::Meter{85, 114, 1}));
  EXPECT_TRUE(puck.unreadablePackets().empty());
  // The stack's record is checked too, since the puck's decoded values do not reveal which write
  // type carried them.
  for (const auto &w : ble.writes()) {
    if (w.characteristic == attrs().bleMIDIDataIO) {
      EXPECT_EQ(w.type, BLEWriteType::withoutResponse);
    }
  }
}

TEST_F(PuckCentralTest, BLEMIDIWithoutWriteWithoutResponseIsWrittenWithResponse) {
  SimulatedPuck::Options options = puckOptions(otherID);
  // The characteristic no longer offers writing without response, so the central has to fall back
  // to the slower acknowledged write.
  options.midiWriteWithoutResponse = false;
  SimulatedPuck p(loop, options);
  ble.add(p);
  start();
  ASSERT_TRUE(central->writeBLEMIDI(Encoder::controlChangePacket(1, 49, 127)));
  // Looked at before the loop runs: the type is fixed when the write is issued, and the puck
  // receives the value during the run that follows.
  ASSERT_FALSE(ble.writes().empty());
  EXPECT_EQ(ble.writes().back().type, BLEWriteType::withResponse);
  run();
  EXPECT_EQ(p.ccValues().at(49), 127);
  EXPECT_EQ(central->lastError.get(), std::nullopt);
  ble.remove(otherID);
  run();
}

TEST_F(PuckCentralTest, WritesAreDroppedWithoutALink) {
  store.saveAdoption(adoptedID);
  ble.add(puck, false);
  start();
  ASSERT_EQ(state(), Kind::reconnecting); // peripheral present but not connected
  // False tells the caller that the value was not sent. Writes are dropped and not queued, so a
  // later connection does not replay old values.
  EXPECT_FALSE(central->writeBLEMIDI(Encoder::controlChangePacket(1, 28, 1)));
  EXPECT_FALSE(central->sendHostStatus(0, 0));
  EXPECT_TRUE(ble.writes().empty());
}

TEST_F(PuckCentralTest, DestroyedCentralGetsNoMoreEvents) {
  ble.add(puck);
  start();
  // The notification is still waiting in the loop when the central is destroyed on the next line.
  // Delivering it then would reach an object that no longer exists.
  puck.turn(28, 1);
  central.reset();
  run(); // the notification is delivered to nobody
  EXPECT_TRUE(midiSystem.sentBatches.empty());
}

} // namespace
} // namespace dialgrove

// Commands and status ---------------------------------------------------------------------------

namespace dialgrove {
namespace {

namespace WiFi = WiFiProvisionRequest;

// The product identifier is derived from the model, which is how the detector can recognise it.
// The registry ID stands for one plugged-in device and is what a later unplug refers to.
platform::USBDevice scarlett(std::uint64_t registryID, Model model) {
  return {registryID, focusriteVendorID, usbPID(model)};
}

// A puck adopted here before: the store knows it and it reports this host and `model`.
SimulatedPuck::Options adoptedPuck(Model model) {
  // Fills in what the puck reports about itself. The store's side is set by the test through
  // saveAdoption, and one test deliberately leaves it out.
  SimulatedPuck::Options options = puckOptions(adoptedID);
  options.deviceInfo.adopted = true;
  options.deviceInfo.host = "Studio";
  options.deviceInfo.model = rawValue(model);
  return options;
}

// Adds helpers for looking at what the puck was told, and a slot for a puck with options of the
// test's own.
class PuckCommandsTest : public PuckCentralTest {
protected:
  // Lists the model commands the puck accepted, in order. A write the puck refused does not appear
  // here, though writesTo still counts it.
  std::vector<ProvisionCommand> setModels(const SimulatedPuck &p) const {
    std::vector<ProvisionCommand> found;
    for (const auto &c : p.provisionCommands()) {
      if (std::holds_alternative<ProvisionCommand::SetModel>(c.value)) {
        found.push_back(c);
      }
    }
    return found;
  }
  // A test's own puck leaves before the fixture's central and fake central do.
  void TearDown() override {
    // The central goes first, so that removing the puck is not handled as a lost link. The removal
    // is needed because `own` is destroyed before the fake central in the base class.
    central.reset();
    if (own) {
      ble.remove(adoptedID);
    }
  }
  // The options must carry adoptedID, since TearDown removes the puck by that identifier. For the
  // same reason a test using this does not add the fixture's `puck` as well.
  SimulatedPuck &addOwn(SimulatedPuck::Options options) {
    own.emplace(loop, std::move(options));
    ble.add(*own);
    return *own;
  }
  std::optional<SimulatedPuck> own;

  std::size_t writesTo(const UUID &characteristic) const {
    return static_cast<std::size_t>(
        std::count_if(ble.writes().begin(), ble.writes().end(),
                      [&](const auto &w) { return w.characteristic == characteristic; }));
  }
};

TEST_F(PuckCommandsTest, EveryCommandChecksItsPreconditionAndWritesNothingWhenItFails) {
  const std::string adoptionNotReady = "Adoption Control characteristic is not ready.";
  const std::string otaNotReady = "Puck OTA control service is not ready.";
  struct Case {
    const char *name;
    std::function<void(PuckCentral &)> call;
    // The expected errors without a puck and while a reconnect is pending. They differ for adopt
    // alone, which first asks whether a puck is present and then whether its control
    // characteristic is ready.
    std::string withoutPuck, whileReconnecting;
  };
  const std::vector<Case> cases = {
      {"adopt", [](PuckCentral &c) { c.adoptConnectedPuck(Model::fourI4); },
       "No Zerin TX puck is currently connected.", adoptionNotReady},
      {"setModel", [](PuckCentral &c) { c.setModel(Model::solo); }, adoptionNotReady,
       adoptionNotReady},
      {"unadopt", [](PuckCentral &c) { c.unadoptConnectedPuck(); }, adoptionNotReady,
       adoptionNotReady},
      {"enterOTA", [](PuckCentral &c) { c.enterOTAMode(std::nullopt, std::nullopt); },
       adoptionNotReady, adoptionNotReady},
      {"wifi", [](PuckCentral &c) { EXPECT_FALSE(c.sendWiFiConfig("Net", "pw").send()); },
       std::string(WiFi::notConnectedMessage), std::string(WiFi::notConnectedMessage)},
      {"forget",
       [](PuckCentral &c) { EXPECT_EQ(c.forgetWiFi(), std::string(WiFi::notConnectedMessage)); },
       std::string(WiFi::notConnectedMessage), std::string(WiFi::notConnectedMessage)},
      {"otaMode", [](PuckCentral &c) { c.setOTAMode(PuckOTAMode::automatic); }, otaNotReady,
       otaNotReady},
      {"check", [](PuckCentral &c) { c.checkOTAUpdate(); }, otaNotReady, otaNotReady},
      {"install", [](PuckCentral &c) { c.installOTAUpdate(); }, otaNotReady, otaNotReady},
  };
  ble.add(puck, false);
  start();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.call(*central);
    EXPECT_EQ(central->lastError.get(), c.withoutPuck);
    EXPECT_FALSE(central->isBusy.get());
  }
  store.saveAdoption(adoptedID);
  // Saving the adoption does not start a request by itself; the wake does. It gives the central a
  // known puck that is still not connected.
  wake.wake(); // the adopted puck is asked for, and stays out of range
  ASSERT_EQ(state(), Kind::reconnecting);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.call(*central);
    EXPECT_EQ(central->lastError.get(), c.whileReconnecting);
  }
  // Runs the loop before looking, so that a write queued by one of the calls would have been
  // carried out by now.
  run();
  EXPECT_TRUE(ble.writes().empty());
  EXPECT_EQ(central->statusBanner.get(), std::nullopt);
  EXPECT_TRUE(
      log.contains("Zerin TX Wi-Fi provision rejected: " + std::string(WiFi::notConnectedMessage)));
}

TEST_F(PuckCommandsTest, BlankNetworkNameIsRejectedWithoutAWrite) {
  ble.add(puck);
  start();
  const auto decision = central->sendWiFiConfig(" \n", "secret");
  EXPECT_EQ(decision.rejectionMessage(), std::string(WiFi::emptySSIDMessage));
  EXPECT_EQ(central->lastError.get(), std::string(WiFi::emptySSIDMessage));
  EXPECT_EQ(writesTo(attrs().wifiConfig), 0U);
}

// Adopting, changing the model and unadopting share one pattern: the store and banner change at
// once, the busy flag holds until the acknowledgement, and the puck's own record is read again 250
// ms later.
TEST_F(PuckCommandsTest, AdoptionIsStoredAtOnceAndTheDeviceInfoReread250msAfterTheAcknowledgement) {
  ble.add(puck);
  start();
  ASSERT_FALSE(central->isAdoptedByThisMac());
  central->adoptConnectedPuck(Model::fourI4);
  // Queued, not yet acknowledged: the store and the banner already say so.
  EXPECT_TRUE(central->isBusy.get());
  EXPECT_EQ(store.adoptedPeripheralUUID.get(), adoptedID);
  EXPECT_EQ(central->statusBanner.get(), "Adopted for Scarlett 4i4 4th Gen");
  const std::size_t readsBefore = readsOf(attrs().deviceInfo);
  run();
  EXPECT_FALSE(central->isBusy.get());
  ASSERT_TRUE(puck.adoptedHostID().has_value());
  EXPECT_EQ(*puck.adoptedHostID(), store.hostID());
  EXPECT_EQ(puck.deviceInfo().host, "Studio");
  // At 200 ms the read must not have happened yet; the further 50 ms reach the 250 ms at which it
  // is due.
  loop.advance(0.2);
  EXPECT_EQ(readsOf(attrs().deviceInfo), readsBefore);
  loop.advance(0.05);
  EXPECT_EQ(readsOf(attrs().deviceInfo), readsBefore + 1);
  ASSERT_TRUE(central->deviceInfo->has_value());
  EXPECT_EQ(central->deviceInfo->value().model, rawValue(Model::fourI4));
  EXPECT_TRUE(central->isAdoptedByThisMac());

  central->setModel(Model::eighteenI20);
  EXPECT_EQ(central->statusBanner.get(), "Synced model to Scarlett 18i20 4th Gen");
  // Long enough for the write, its acknowledgement and the delayed read, so the record checked
  // next comes from the puck and not from the command.
  loop.advance(1.0);
  EXPECT_EQ(central->deviceInfo->value().model, rawValue(Model::eighteenI20));

  central->unadoptConnectedPuck();
  EXPECT_EQ(store.adoptedPeripheralUUID.get(), std::nullopt);
  EXPECT_EQ(central->statusBanner.get(), "Puck unadopted (BLE bonds cleared on device)");
  loop.advance(1.0);
  EXPECT_FALSE(central->deviceInfo->value().adopted);
  EXPECT_FALSE(central->isAdoptedByThisMac());
}

// Two acknowledgements within 250 ms give two reads; a refresh due after a reconnect reads the
// device info of the connection there is then.
TEST_F(PuckCommandsTest, EveryAcknowledgementHasItsOwnDeviceInfoRead) {
  ble.add(puck);
  start();
  const std::size_t before = readsOf(attrs().deviceInfo);
  central->setModel(Model::solo);
  run();
  loop.advance(0.1);
  central->setModel(Model::twoI2);
  run();
  // The first acknowledgement came at 0 s and the second at 0.1 s, so their reads are due at 0.25
  // s and 0.35 s. This step reaches the first and the next one the second.
  loop.advance(0.15);
  EXPECT_EQ(readsOf(attrs().deviceInfo), before + 1);
  loop.advance(0.1);
  EXPECT_EQ(readsOf(attrs().deviceInfo), before + 2);

  central->setModel(Model::fourI4);
  run();
  // The link goes while the refresh is still waiting for its 250 ms. The clock stands still until
  // the new connection is up, so the refresh comes due on that one.
  ble.setInRange(puck.identifier(), false);
  run();
  ASSERT_NE(state(), Kind::connected);
  ble.setInRange(puck.identifier(), true);
  run();
  ASSERT_EQ(state(), Kind::connected);
  // Taken after the reconnect, whose own device-info read is therefore not counted. The single
  // read that follows is the one left over from the command.
  const std::size_t reconnected = readsOf(attrs().deviceInfo);
  loop.advance(0.3);
  EXPECT_EQ(readsOf(attrs().deviceInfo), reconnected + 1);
}

TEST_F(PuckCommandsTest, RefusedCommandWriteIsReportedAndNotFollowedByARefresh) {
  ble.add(puck);
  start();
  puck.setWriteError(attrs().controlProvision, BLEError{"Writing is not permitted."});
  const std::size_t readsBefore = readsOf(attrs().deviceInfo);
  central->setModel(Model::twoI2);
  // Four times the refresh delay, so a read that was wrongly scheduled would have been made by
  // now.
  loop.advance(1.0);
  EXPECT_EQ(central->lastError.get(), "Command write failed: Writing is not permitted.");
  EXPECT_FALSE(central->isBusy.get());
  EXPECT_EQ(readsOf(attrs().deviceInfo), readsBefore);
}

TEST_F(PuckCommandsTest, AttachedModelIsSyncedOncePerConnectionAndThroughTheUSBPath) {
  // Plugged in before the central exists, so the first sync is caused by the puck's device info
  // and not by a USB change.
  usb.plug(scarlett(1, Model::eighteenI20));
  run();
  store.saveAdoption(adoptedID);
  SimulatedPuck &p = addOwn(adoptedPuck(Model::fourI4));
  start();
  // The accepted device info sends setModel once; the refreshed record (now 18i20) nothing more.
  loop.advance(1.0);
  ASSERT_EQ(setModels(p).size(), 1U);
  EXPECT_EQ(setModels(p)[0], ProvisionCommand::setModel(Model::eighteenI20));
  EXPECT_EQ(central->deviceInfo->value().model, rawValue(Model::eighteenI20));
  EXPECT_EQ(central->statusBanner.get(), "Synced model to Scarlett 18i20 4th Gen");

  // Plugging in a 2i2 later goes through the USB path.
  usb.unplug(1);
  usb.plug(scarlett(2, Model::twoI2));
  loop.advance(1.0);
  ASSERT_EQ(setModels(p).size(), 2U);
  EXPECT_EQ(setModels(p)[1], ProvisionCommand::setModel(Model::twoI2));

  // A repeated equal model is no change, even while the puck still reports another one.
  p.setWriteError(attrs().controlProvision, BLEError{"Busy."});
  usb.unplug(2);
  usb.plug(scarlett(3, Model::solo));
  loop.advance(1.0);
  EXPECT_EQ(central->lastError.get(), "Command write failed: Busy.");
  const std::size_t writes = writesTo(attrs().controlProvision);
  // A second device with a new registry ID but the same model. The detected model does not change,
  // so nothing more is written.
  usb.plug(scarlett(4, Model::solo));
  loop.advance(1.0);
  EXPECT_EQ(writesTo(attrs().controlProvision), writes);

  // A new connection may sync again after its device info.
  p.setWriteError(attrs().controlProvision, std::nullopt);
  ble.setInRange(adoptedID, false);
  run();
  ble.setInRange(adoptedID, true);
  loop.advance(1.0);
  // Two commands became three although the solo model was tried twice, because the refused attempt
  // is not in the puck's list.
  ASSERT_EQ(setModels(p).size(), 3U);
  EXPECT_EQ(setModels(p)[2], ProvisionCommand::setModel(Model::solo));
}

// Covers a puck without a host and one adopted by another host. For both, neither the device info
// nor a change on the USB side may make the central write a model.
TEST_F(PuckCommandsTest, PuckNotAdoptedHereIsNeverAutoSynced) {
  usb.plug(scarlett(1, Model::eighteenI20));
  run();
  SimulatedPuck::Options elsewhere = adoptedPuck(Model::fourI4);
  elsewhere.deviceInfo.host = "Other Mac";
  for (const auto &options : {puckOptions(adoptedID), elsewhere}) {
    runtime::VirtualLoop caseLoop;
    SimulatedPuck p(caseLoop, options);
    platform::fake::BLECentral caseBLE(caseLoop);
    caseBLE.add(p);
    PuckCentral pc(caseLoop, caseBLE, store, midi, wake, log, detector);
    caseLoop.advance(1.0);
    ASSERT_TRUE(pc.connectionState->is(Kind::connected));
    EXPECT_FALSE(pc.isAdoptedByThisMac());
    usb.plug(scarlett(2, Model::twoI2));
    usb.unplug(1);
    // The USB detector runs on the fixture's loop and this central on the case's own. Both have to
    // run for a USB change to reach the central.
    run();
    caseLoop.advance(1.0);
    EXPECT_TRUE(p.provisionCommands().empty());
    // Restores the device attached at the start, so that the second puck is tested under the same
    // conditions.
    usb.unplug(2);
    usb.plug(scarlett(1, Model::eighteenI20));
    run();
  }
}

TEST_F(PuckCommandsTest, AdoptedByThisMacByIdentifierOrHostName) {
  struct Case {
    bool adopted;
    std::string host;
    bool storeKnowsIt;
    bool expected;
  };
  // The puck's own adopted flag comes first: the last row fails on it despite a matching host and
  // a stored identifier. With the flag set, either the stored identifier or the host name "Studio"
  // is enough, as the first two rows show.
  const Case cases[] = {
      {true, "", true, true},   {true, "Studio", false, true},  {true, "Other", false, false},
      {true, "", false, false}, {false, "Studio", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host + (c.adopted ? " adopted" : "") + (c.storeKnowsIt ? " stored" : ""));
    runtime::VirtualLoop caseLoop;
    SimulatedPuck::Options options = puckOptions(adoptedID);
    options.deviceInfo.adopted = c.adopted;
    options.deviceInfo.host = c.host;
    SimulatedPuck p(caseLoop, options);
    platform::fake::BLECentral caseBLE(caseLoop);
    caseBLE.add(p);
    platform::fake::UserDefaults caseDefaults;
    AdoptionStore caseStore(caseDefaults, host);
    if (c.storeKnowsIt) {
      caseStore.saveAdoption(adoptedID);
    }
    PuckCentral pc(caseLoop, caseBLE, caseStore, midi, wake, log, detector);
    caseLoop.runUntilIdle();
    EXPECT_EQ(pc.isAdoptedByThisMac(), c.expected);
  }
}

// Takes the sources away one after another to show the order: the trimmed model number, then the
// hardware field of the device info, then a default.
TEST_F(PuckCommandsTest, HardwareModelPrefersTheModelNumberThenTheDeviceInfo) {
  SimulatedPuck::Options options = puckOptions(adoptedID);
  options.modelNumber = " ZTX-PRO \n";
  options.deviceInfo.hw = "ZTX-HW";
  addOwn(options);
  start();
  EXPECT_EQ(central->hardwareModel(), "ZTX-PRO");
  central->disModelNumber = std::nullopt;
  EXPECT_EQ(central->hardwareModel(), "ZTX-HW");
  central->deviceInfo = std::nullopt;
  EXPECT_EQ(central->hardwareModel(), std::string(PuckHardwareModel::defaultModel));
  ble.setInRange(adoptedID, false);
  run();
  // The default stands for a connected puck that does not say what it is. Without a connection
  // there is no model at all.
  EXPECT_EQ(central->hardwareModel(), std::nullopt);
}

TEST_F(PuckCommandsTest, WiFiSettingsAreWrittenAndTheJoinReported) {
  ble.add(puck);
  start();
  const auto decision = central->sendWiFiConfig(" Studio Net ", "pa/ss");
  ASSERT_NE(decision.send(), nullptr);
  EXPECT_EQ(decision.send()->ssid, "Studio Net");
  EXPECT_EQ(central->statusBanner.get(), WiFi::sendingMessage("Studio Net"));
  ASSERT_EQ(writesTo(attrs().wifiConfig), 1U);
  EXPECT_EQ(ble.writes().back().type, BLEWriteType::withResponse);
  EXPECT_TRUE(log.contains("Zerin TX Wi-Fi provision: writing " +
                           std::to_string(decision.send()->payload.size()) +
                           " bytes (withResponse)"));
  // Still before the loop runs: a read of the Wi-Fi status is queued right behind the write, so
  // the central does not rely on the notification alone.
  EXPECT_EQ(ble.reads().back().characteristic, attrs().wifiStatus);
  run();
  EXPECT_TRUE(log.contains("Zerin TX Wi-Fi provision write acknowledged by puck"));
  EXPECT_EQ(central->wifiStatus->value().state, "connecting");
  // The simulated puck needs this long to join, which is why the status was "connecting" after the
  // write and becomes "connected" now.
  loop.advance(SimulatedPuck::wifiJoinSeconds);
  EXPECT_EQ(central->wifiStatus->value().state, "connected");
  EXPECT_TRUE(
      log.contains("Tessalumen Wi-Fi status: state=connected ssid=Studio Net ip=192.168.1.42"));

  EXPECT_EQ(central->forgetWiFi(), std::nullopt);
  EXPECT_EQ(central->statusBanner.get(), "Clearing Wi-Fi credentials on puck…");
  run();
  EXPECT_EQ(central->wifiStatus->value().state, "disconnected");
  EXPECT_TRUE(log.contains("Tessalumen Wi-Fi status: state=disconnected ssid= ip="));
}

TEST_F(PuckCommandsTest, WiFiJoinFailureAndRefusedSettings) {
  SimulatedPuck::Options options = puckOptions(adoptedID);
  options.wifiJoinFailure = "Wrong password";
  SimulatedPuck &p = addOwn(options);
  start();
  ASSERT_TRUE(central->sendWiFiConfig("Net", "x").send());
  loop.advance(SimulatedPuck::wifiJoinSeconds);
  EXPECT_EQ(central->wifiStatus->value().state, "failed");
  EXPECT_EQ(central->wifiStatus->value().reason, "Wrong password");
  EXPECT_EQ(central->lastError.get(), std::nullopt); // the puck's report, not a failed write

  p.setWriteError(attrs().wifiConfig, BLEError{"Insufficient authorization."});
  ASSERT_TRUE(central->sendWiFiConfig("Net", "x").send());
  run();
  EXPECT_EQ(central->lastError.get(),
            "Puck rejected the Wi-Fi settings: Insufficient authorization.");
  EXPECT_TRUE(log.contains("Zerin TX Wi-Fi provision write failed: Insufficient authorization."));
}

TEST_F(PuckCommandsTest, WiFiConfigWithoutResponseIsWrittenSoAndNeverAcknowledged) {
  SimulatedPuck::Options options = puckOptions(adoptedID);
  // The characteristic then accepts unacknowledged writes only, so no acknowledgement can come and
  // none may be logged.
  options.wifiConfigWriteWithResponse = false;
  addOwn(options);
  start();
  ASSERT_TRUE(central->sendWiFiConfig("Net", "x").send());
  EXPECT_EQ(ble.writes().back().type, BLEWriteType::withoutResponse);
  EXPECT_EQ(central->forgetWiFi(), std::nullopt);
  EXPECT_EQ(ble.writes().back().type, BLEWriteType::withoutResponse);
  loop.advance(SimulatedPuck::wifiJoinSeconds);
  const auto lines = log.lines();
  // Two writes were made but one such line is expected: sending the settings logs the write with
  // its type, and forgetting the network does not log a line ending this way.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string &l) { return l.ends_with("(withoutResponse)"); }),
            1);
  EXPECT_FALSE(log.contains("Zerin TX Wi-Fi provision write acknowledged by puck"));
}

// Each banner is checked before the loop runs and the puck's status after it: the banner answers
// the user at once, while the status is what the puck reports back.
TEST_F(PuckCommandsTest, UpdateCommandsShowTheirBannersAndThePuckReportsBack) {
  SimulatedPuck::Options options = puckOptions(adoptedID);
  options.availableFirmware = "0.5.0";
  SimulatedPuck &p = addOwn(options);
  start();
  central->setOTAMode(PuckOTAMode::automatic);
  EXPECT_EQ(central->statusBanner.get(), "OTA mode set to Automatic");
  run();
  EXPECT_EQ(central->otaStatus->value().mode, "auto");

  central->checkOTAUpdate();
  EXPECT_EQ(central->statusBanner.get(), "Checking for firmware updates on puck…");
  run();
  EXPECT_EQ(central->otaStatus->value().state, "checking");
  loop.advance(SimulatedPuck::otaStepSeconds);
  EXPECT_EQ(central->otaStatus->value().state, "available");
  EXPECT_TRUE(log.contains(
      "Tessalumen OTA status: current=0.4.2 latest=0.5.0 mode=auto state=available progress=0"));

  central->installOTAUpdate();
  EXPECT_EQ(central->statusBanner.get(), "Starting wireless firmware update on puck…");
  // Half of the simulated download step, hence 50 percent. The full step added next brings the
  // total to one and a half, past the download and into verification.
  loop.advance(SimulatedPuck::otaStepSeconds / 2);
  EXPECT_EQ(central->otaStatus->value().state, "downloading");
  EXPECT_EQ(central->otaStatus->value().progress, 50);
  loop.advance(SimulatedPuck::otaStepSeconds);
  EXPECT_TRUE(log.contains(
      "Tessalumen OTA status: current=0.4.2 latest=0.5.0 mode=auto state=verifying progress=100"));
  EXPECT_EQ(readsOf(attrs().deviceInfo), 1U); // update commands schedule no device-info refresh

  p.setWriteError(attrs().otaConfig, BLEError{"Busy."});
  central->checkOTAUpdate();
  run();
  EXPECT_EQ(central->lastError.get(), "Command write failed: Busy.");
}

} // namespace
} // namespace dialgrove
