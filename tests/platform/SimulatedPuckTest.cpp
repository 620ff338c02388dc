/*
 * Drives a simulated puck through a fake Bluetooth central and checks both what the host is told
 * and what the puck's own state becomes. A write or read goes from the test through the central to
 * the puck, and answers and notifications come back to the recorder when the virtual loop runs.
 * Nothing waits in real time: tests advance the loop by the puck's own step lengths. Some tests
 * call the puck directly to see its return value without the central in between.
 */
#include "platform/fake/SimulatedPuck.h"

#include "platform/fake/BLECentral.h"
#include "runtime/VirtualLoop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace dialgrove::platform {
namespace {

using fake::SimulatedPuck;

// Dereferenced during static initialisation, so the text must be a valid UUID.
const UUID puckID = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// Copies the characters without a terminating NUL, so the puck receives exactly the JSON text.
std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Records what the central reports, as a host would see it.
class Recorder final : public BLECentralDelegate {
public:
  void didDiscover(const BLEPeripheral &p, const std::optional<std::string> &name) override {
    discovered.emplace_back(p.identifier, name);
  }
  void didConnect(const BLEPeripheral &) override { ++connects; }
  void didDisconnect(const BLEPeripheral &, const std::optional<BLEError> &error) override {
    disconnects.push_back(error);
  }
  void didUpdateValue(const UUID &, const BLECharacteristic &c, std::span<const std::uint8_t> v,
                      const std::optional<BLEError> &error) override {
    // The span does not own its bytes, so they are copied. A std::string can hold MIDI data too,
    // zero bytes included.
    updates.push_back({c.uuid, std::string(v.begin(), v.end()), error});
  }
  void didWriteValue(const UUID &, const BLECharacteristic &c,
                     const std::optional<BLEError> &error) override {
    written.push_back({c.uuid, {}, error});
    events.push_back("written");
  }
  // Shared by reads, notifications and write answers; for a write answer the value stays empty and
  // the error tells the outcome.
  struct Update {
    UUID characteristic;
    std::string value;
    std::optional<BLEError> error;
  };
  std::vector<std::pair<UUID, std::optional<std::string>>> discovered;
  int connects = 0;
  std::vector<std::optional<BLEError>> disconnects;
  std::vector<Update> updates, written;
  std::vector<std::string> events;
};

// Starts each test with a connected puck that has three notifying characteristics. The puck is
// built in SetUp from options, which the constructor has filled in by then.
class SimulatedPuckTest : public ::testing::Test {
protected:
  SimulatedPuckTest() {
    options.identifier = puckID;
    options.availableFirmware = "0.5.0";
  }
  void SetUp() override {
    puck.emplace(loop, options);
    ble.add(*puck);
    // The delegate is attached before connecting, otherwise the connection would go unrecorded and
    // the count below would be 0.
    events = ble.connectDelegate(host);
    ble.connect(puckID);
    loop.runUntilIdle();
    ASSERT_EQ(host.connects, 1);
    // Subscribing needs the live link, so it follows the connection. The loop then runs to idle so
    // that the subscriptions are settled before a test begins.
    for (const UUID &c : {a().wifiStatus, a().otaConfig, a().bleMIDIDataIO}) {
      ble.setNotifyValue(puckID, characteristic(c), true);
    }
    loop.runUntilIdle();
  }
  void TearDown() override {
    // The host stops listening first, so removing the puck from the central reports nothing to a
    // recorder whose test is over.
    events.disconnect();
    ble.remove(puckID);
  }

  static const SimulatedPuck::Attributes &a() { return SimulatedPuck::attributes(); }
  // Looks the UUID up in the puck's own service table, so the properties passed to the central are
  // those the puck declares. An unknown UUID records a failure and yields an empty characteristic.
  BLECharacteristic characteristic(const UUID &uuid) const {
    for (const auto &s : puck->services()) {
      for (const auto &c : s.characteristics) {
        if (c.uuid == uuid) {
          return {s.uuid, c.uuid, c.properties};
        }
      }
    }
    ADD_FAILURE() << "no such characteristic";
    return {};
  }
  void write(const UUID &uuid, std::string_view json) {
    ble.writeValue(puckID, characteristic(uuid), bytes(json), BLEWriteType::withResponse);
    // Running the loop to idle delivers the write's answer before this returns, so callers can
    // look at host.written straight away.
    loop.runUntilIdle();
  }
  // Takes the newest update as the answer. Notifications land in the same list, so this suits
  // moments when none is due to arrive after the read.
  std::string read(const UUID &uuid) {
    ble.readValue(puckID, characteristic(uuid));
    loop.runUntilIdle();
    return host.updates.back().value;
  }
  // Lists the values of one JSON key in order of arrival, with "" where the key is missing. It
  // parses each matching update, so it does not suit the MIDI characteristic, whose values are not
  // JSON.
  std::vector<std::string> statesNotified(const UUID &uuid, const char *key) const {
    std::vector<std::string> states;
    for (const auto &u : host.updates) {
      if (u.characteristic == uuid) {
        states.push_back(nlohmann::json::parse(u.value).value(key, ""));
      }
    }
    return states;
  }

  // Declared first and so destroyed last, because both the puck and the central are built on the
  // loop. The puck in turn outlives the central that it was added to.
  runtime::VirtualLoop loop;
  SimulatedPuck::Options options;
  std::optional<SimulatedPuck> puck;
  fake::BLECentral ble{loop};
  Recorder host;
  runtime::Subscription events;
};

TEST_F(SimulatedPuckTest, AdvertisesAndReportsItself) {
  ble.scanForPeripherals(a().bleMIDIService);
  ble.cancelConnection(puckID);
  loop.runUntilIdle();
  ble.scanForPeripherals(a().bleMIDIService);
  loop.runUntilIdle();
  // Two scans were started, one before the disconnect and one after, yet the host hears of the
  // puck once.
  ASSERT_EQ(host.discovered.size(), 1U);
  EXPECT_EQ(host.discovered[0].second, "Zerin TX");
  ble.connect(puckID);
  loop.runUntilIdle();
  // Compared as exact text, so key order and spacing count. The version is the installed 0.4.2,
  // not the 0.5.0 offered as an update.
  EXPECT_EQ(read(a().deviceInfo),
            R"({"adopted":false,"host":"","hw":"ZTX-BATV2","model":0,"slot":"ota_0","v":"0.4.2"})");
  EXPECT_EQ(read(a().modelNumber), "ZTX-BATV2");
  EXPECT_EQ(read(a().wifiStatus), R"({"state":"disconnected"})");
}

TEST_F(SimulatedPuckTest, ProvisionCommandsAreAppliedAndAcknowledged) {
  write(
      a().controlProvision,
      R"({"cmd":"adopt","host_id":"6F1C2B9A-0000-4000-8000-000000000001","host_name":"Studio","model":2})");
  EXPECT_TRUE(puck->deviceInfo().adopted);
  EXPECT_EQ(puck->deviceInfo().host, "Studio");
  EXPECT_EQ(puck->deviceInfo().model, 2);
  EXPECT_EQ(puck->adoptedHostID(), "6F1C2B9A-0000-4000-8000-000000000001");
  write(a().controlProvision, R"({"cmd":"set_model","model":5})");
  EXPECT_EQ(puck->deviceInfo().model, 5);
  write(a().controlProvision, R"({"cmd":"unadopt"})");
  EXPECT_FALSE(puck->deviceInfo().adopted);
  EXPECT_EQ(puck->deviceInfo().host, "");
  // Counts accepted commands; the two bad writes below must leave it at 3.
  EXPECT_EQ(puck->provisionCommands().size(), 3U);

  // Valid JSON with a command the puck does not take, then text that is not JSON. Each is answered
  // with an error, giving five answers for five writes.
  write(a().controlProvision, R"({"cmd":"reboot"})");
  write(a().controlProvision, "not json");
  ASSERT_EQ(host.written.size(), 5U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(host.written[i].error, std::nullopt);
  }
  EXPECT_TRUE(host.written[3].error.has_value());
  EXPECT_TRUE(host.written[4].error.has_value());
  EXPECT_EQ(puck->provisionCommands().size(), 3U);
  // A bad write is answered with an error but does not cost the host its connection.
  EXPECT_TRUE(puck->isLinked());
}

TEST_F(SimulatedPuckTest, EnterOTAAcknowledgesThenLeavesBluetooth) {
  write(a().controlProvision, R"({"cmd":"enter_ota"})");
  ASSERT_EQ(host.written.size(), 1U);
  EXPECT_EQ(host.written[0].error, std::nullopt);
  ASSERT_EQ(host.disconnects.size(), 1U); // after the acknowledgement
  // The error marks a link that the puck ended, not one the host asked to close.
  EXPECT_TRUE(host.disconnects[0].has_value());
  ASSERT_TRUE(puck->updateMode());
  EXPECT_EQ(puck->updateMode()->ssid, std::nullopt);
  // This request stays pending while the puck is away and is fulfilled once it leaves update mode,
  // which is why connects reaches 2 without another call.
  ble.connect(puckID);
  loop.advance(60);
  EXPECT_EQ(host.connects, 1); // off the air while updating
  puck->leaveUpdateMode();
  loop.runUntilIdle();
  EXPECT_EQ(host.connects, 2);
}

TEST_F(SimulatedPuckTest, WiFiJoinAndForgetAreReportedByNotification) {
  write(a().wifiConfig, R"({"password":"pw","ssid":"Studio Net"})");
  // "connecting" is reported at the start and "connected" after this delay, so without the advance
  // the second state would be missing.
  loop.advance(SimulatedPuck::wifiJoinSeconds);
  EXPECT_EQ(statesNotified(a().wifiStatus, "state"),
            (std::vector<std::string>{"connecting", "connected"}));
  EXPECT_EQ(puck->wifiStatus().ip, SimulatedPuck::joinedIP);
  write(a().wifiConfig, R"({"action":"forget"})");
  EXPECT_EQ(puck->wifiStatus().state, "disconnected");
  EXPECT_EQ(puck->wifiStatus().ssid, std::nullopt);
}

TEST_F(SimulatedPuckTest, FailedJoinCarriesItsReason) {
  SimulatedPuck::Options refusing = options;
  // Set on a copy, so the fixture's own puck and options keep their behaviour.
  refusing.wifiJoinFailure = "Wrong password";
  refusing.wifiConfigWriteWithResponse = false;
  SimulatedPuck lone(loop, refusing); // on no central: it reports nothing, keeps its state
  // Picks the Wi-Fi configuration by position, so reordering the puck's services or
  // characteristics would make this look at another one.
  const auto &props = lone.services()[2].characteristics[0].properties;
  EXPECT_FALSE(props.write);
  EXPECT_TRUE(props.writeWithoutResponse);
  // The failure is only in the report: the write itself is accepted.
  EXPECT_EQ(lone.write(a().wifiConfig, PuckJSON::bytesOf(R"({"password":"x","ssid":"Net"})"),
                       BLEWriteType::withoutResponse),
            std::nullopt);
  EXPECT_EQ(lone.wifiStatus().state, "connecting");
  loop.advance(SimulatedPuck::wifiJoinSeconds);
  EXPECT_EQ(lone.wifiStatus().state, "failed");
  // The network name is kept after the failure, so a host can say which join went wrong.
  EXPECT_EQ(lone.wifiStatus().ssid, "Net");
  EXPECT_EQ(lone.wifiStatus().reason, "Wrong password");
}

TEST_F(SimulatedPuckTest, RefusedWritesChangeNothing) {
  puck->setWriteError(a().controlProvision, BLEError{"Writing is not permitted."});
  // The same bytes are refused first and accepted later, so the injected error is the sole cause
  // of the refusal.
  const auto adopt =
      PuckJSON::bytesOf(R"({"cmd":"adopt","host_id":"h","host_name":"n","model":2})");
  // Called on the puck directly, which returns the error at once instead of through the central's
  // write answer.
  EXPECT_EQ(puck->write(a().controlProvision, adopt, BLEWriteType::withResponse),
            BLEError{"Writing is not permitted."});
  EXPECT_FALSE(puck->deviceInfo().adopted);
  EXPECT_TRUE(puck->provisionCommands().empty());
  puck->setWriteError(a().controlProvision, std::nullopt);
  EXPECT_EQ(puck->write(a().controlProvision, adopt, BLEWriteType::withResponse), std::nullopt);
  EXPECT_TRUE(puck->deviceInfo().adopted);
}

TEST_F(SimulatedPuckTest, UpdateCheckAndInstallPlayOut) {
  // Changing the mode also sends a status report, which is the "idle" at the head of the list of
  // states below.
  write(a().otaConfig, R"({"mode":"auto"})");
  EXPECT_EQ(puck->otaStatus().mode, "auto");
  write(a().otaConfig, R"({"action":"check"})");
  loop.advance(SimulatedPuck::otaStepSeconds);
  EXPECT_EQ(puck->otaStatus().state, "available");
  EXPECT_EQ(puck->otaStatus().latest, "0.5.0");
  write(a().otaConfig, R"({"action":"install"})");
  // The whole installation, from the first download report to the reboot, fits into two steps.
  loop.advance(2 * SimulatedPuck::otaStepSeconds);
  EXPECT_EQ(statesNotified(a().otaConfig, "state"),
            (std::vector<std::string>{"idle", "checking", "available", "downloading", "downloading",
                                      "downloading", "downloading", "verifying", "rebooting"}));
  std::vector<int> progress;
  for (const auto &u : host.updates) {
    // Parsed before the characteristic is checked, which works because no knob is turned in this
    // test and so no MIDI bytes are among the updates.
    const auto j = nlohmann::json::parse(u.value);
    if (u.characteristic == a().otaConfig && j.contains("progress")) {
      progress.push_back(j["progress"].get<int>());
    }
  }
  // There are nine status reports but six progress values, so some reports carry none. The
  // repeated 100 is expected: progress stays full after the download ends.
  EXPECT_EQ(progress, (std::vector<int>{0, 25, 50, 75, 100, 100}));
  EXPECT_EQ(host.disconnects.size(), 1U); // the reboot
  EXPECT_EQ(puck->deviceInfo().v, "0.5.0");
  // The new firmware runs from the other slot; the puck started in ota_0.
  EXPECT_EQ(puck->deviceInfo().slot, "ota_1");
}

TEST_F(SimulatedPuckTest, KnobTurnsAreNotifiedAndHostPacketsRead) {
  ASSERT_TRUE(puck->turn(28, 60));
  // The third argument is a channel counted from 1: channel 5 gives status byte 0xB4, and the
  // default above gives 0xB0. 21 and 7 follow as 0x15 and 0x07, after the two BLE MIDI header and
  // timestamp bytes.
  ASSERT_TRUE(puck->turn(21, 7, 5));
  loop.runUntilIdle();
  ASSERT_EQ(host.updates.size(), 2U);
  EXPECT_EQ(host.updates[0].value, std::string("\x80\x80\xB0\x1C\x3C", 5));
  EXPECT_EQ(host.updates[1].value, std::string("\x80\x80\xB4\x15\x07", 5));

  // Each packet has one thing wrong with it, so together they cover framing, data bytes and
  // message content. All must be kept unchanged and in order, as compared below.
  const std::vector<std::vector<std::uint8_t>> unreadable = {
      {0x80, 0x80, 0xB0, 0x1C},                                           // cut off
      {0x00, 0x80, 0xB0, 0x1C, 0x3C},                                     // no header
      {0x80, 0x80, 0xB0, 0x1C, 0x80},                                     // not a data byte
      {0x80, 0x80, 0xF0, 0x7D, 0x3D, 0x7A, 0x02, 0x09, 0x00, 0x80, 0xF7}, // unknown state
      {0x80, 0x80, 0xF0, 0x7D, 0x3D, 0x7A, 0x07, 0x00, 0x00, 0x80, 0xF7}, // unknown command
      {0x80, 0x80, 0xF0, 0x7E, 0x3D, 0x7A, 0x02, 0x04, 0x00, 0x80, 0xF7}, // other maker
  };
  for (const auto &packet : unreadable) {
    ble.writeValue(puckID, characteristic(a().bleMIDIDataIO), packet,
                   BLEWriteType::withoutResponse);
  }
  // A good packet after the bad ones shows that decoding carries on. It must not turn up among the
  // unreadable packets.
  ble.writeValue(puckID, characteristic(a().bleMIDIDataIO),
                 BLEMIDIHostEncoder::setLabelPacket(0, 0, ""), BLEWriteType::withoutResponse);
  loop.runUntilIdle();
  EXPECT_EQ(puck->unreadablePackets(), unreadable);
  EXPECT_EQ(puck->labels().at(PuckLabelTarget::volumeStrip(0)), ""); // an empty label is one
  // The packet with the unknown state must not have set a status on its way to being turned down.
  EXPECT_EQ(puck->hostStatus(), std::nullopt);
  EXPECT_TRUE(host.written.empty()); // writes without response are not answered
}

TEST_F(SimulatedPuckTest, NotificationsNeedASubscribedLiveLink) {
  ble.setNotifyValue(puckID, characteristic(a().bleMIDIDataIO), false);
  // turn tells its caller whether the notification could be sent. Unsubscribing takes effect at
  // once, without running the loop.
  EXPECT_FALSE(puck->turn(28, 1));
  ble.setNotifyValue(puckID, characteristic(a().bleMIDIDataIO), true);
  ble.setInRange(puckID, false);
  // The puck knows at once that the link is gone, while the host hears of the disconnect when the
  // loop runs.
  EXPECT_FALSE(puck->turn(28, 1));
  loop.runUntilIdle();
  ASSERT_EQ(host.disconnects.size(), 1U);
  EXPECT_EQ(host.disconnects[0], BLEError{fake::BLECentral::linkLostDescription});
}

} // namespace
} // namespace dialgrove::platform
