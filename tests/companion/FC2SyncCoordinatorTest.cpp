// FC2SyncCoordinator on virtual time, end to end: the simulated puck behind the fake central, the
// scripted FC2 server behind the in-memory WebSocket, the fake file watch for the settings file.

#include "companion/FC2SyncCoordinator.h"
#include "companion/FC2QRReader.h"

#include "companion/TessalumenDiag.h"
#include "core/BLEMIDIHostEncoder.h"
#include "core/FC2LevelTaper.h"
#include "platform/fake/FileWatch.h"
#include "platform/fake/RunningApplications.h"
#include "platform/fake/SimulatedPuck.h"
#include "platform/fake/SystemLog.h"

#include "FC2ClientFakes.h"
#include "PuckStack.h"
#include "ScriptedFC2Server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using platform::fake::SimulatedPuck;
using testing::ScriptedFC2Server;
using Status = BLEMIDIHostEncoder::HostStatusDecision;
using State = BLEMIDIHostEncoder::HostStatusState;

const UUID puckID = *UUID::parse("5A17D00C-0000-4000-8000-5A17D00C0001");
const std::filesystem::path settingsPath = "/home/u/settings.xml";

SimulatedPuck::Options puckOptions() {
  SimulatedPuck::Options options;
  options.identifier = puckID;
  return options;
}

std::string settings(const std::string &input1, const std::string &input2) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><Settings><Device productId="33305"><Inputs>)"
         R"(<MonoEntry inputId="128" customName=")" +
         input1 + R"("/><MonoEntry inputId="129" customName=")" + input2 +
         R"("/></Inputs></Device></Settings>)";
}

// The whole companion on fakes; a test may build several.
struct Rig : testing::FC2ClientFakes<testing::PuckStack<>> {
  Rig() : FC2ClientFakes(puckOptions()) {
    TessalumenDiag::install({std::nullopt, diag, nullptr});
    applications.set({{"/opt/focusrite/Focusrite Control 2", "Focusrite Control 2"}});
    usb.plug(platform::USBDevice{1, focusriteVendorID, usbPID(Model::twoI2)});
    files.setContent(settingsPath, settings("Vocal", "Guitar"));
  }
  ~Rig() {
    coordinator.reset();
    central.reset();
    TessalumenDiag::install({});
  }

  // Everything built and started; the puck in range links at once.
  void start(bool puckInRange = true) {
    ble.add(puck, puckInRange);
    central = std::make_unique<PuckCentral>(loop, ble, store, midi, wake, log, detector);
    auto remote = std::make_unique<FC2RemoteClient>(loop, connector, discovery(), background,
                                                    secrets, defaults, socketLog, qrReader);
    remote->setValuesDumped(true);
    auto watcher = std::make_unique<FC2SettingsWatcher>(loop, files, background, settingsPath);
    coordinator = std::make_unique<FC2SyncCoordinator>(loop, std::move(remote), std::move(watcher),
                                                       *central, detector, discovery(), background,
                                                       applications, defaults, systemLog);
    coordinator->start();
    loop.runUntilIdle();
  }
  // Paired, started, and the FC2 link synced a second later.
  void startSynced() {
    pairWithFC2();
    start();
    advance(1.0);
    ASSERT_EQ(coordinator->remote().status->kind(), FC2SyncStatus::Kind::synced);
  }
  void advance(double seconds) {
    const double until = loop.now() + seconds;
    while (loop.now() < until - 1e-9) {
      loop.advance(std::min(0.01, until - loop.now()));
      loop.runUntilIdle();
    }
  }
  bool logged(const std::string &message) const { return diag->contains("Tessalumen " + message); }
  std::size_t loggedCount(const std::string &prefix) const {
    const auto lines = diag->lines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto &l) {
      return l.rfind("Tessalumen " + prefix, 0) == 0;
    }));
  }
  // The Control Changes the host wrote for one CC since mark(), in order.
  void mark() { mark_ = puck.controlChanges().size(); }
  std::vector<int> hostWrites(std::uint8_t cc) const {
    std::vector<int> values;
    const auto &all = puck.controlChanges();
    for (std::size_t i = mark_; i < all.size(); ++i) {
      if (all[i].cc == cc) {
        values.push_back(all[i].value);
      }
    }
    return values;
  }

  platform::fake::SystemLog socketLog;
  platform::fake::FileWatch files;
  platform::fake::RunningApplications applications;
  platform::fake::SystemLog systemLog;
  std::shared_ptr<platform::fake::SystemLog> diag = std::make_shared<platform::fake::SystemLog>();
  std::unique_ptr<PuckCentral> central;
  std::unique_ptr<FC2SyncCoordinator> coordinator;
  std::size_t mark_ = 0;
};

class FC2SyncCoordinatorTest : public ::testing::Test, public Rig {};

// The playback level turned on the knob while FC2 follows it: FC2's values are held, each turn and
// each held value replaces the control's one reconcile task, and the last value settles it.
TEST_F(FC2SyncCoordinatorTest, KnobTurnHoldsFC2ValuesAndReconcilesTheLastOne) {
  struct Case {
    std::uint8_t settled;
    std::vector<int> written;
    std::string line;
  };
  const Case cases[] = {
      {72, {}, "FC2 -> knob CC 28 reconcile: knob and FC2 agree, nothing sent"},
      {75, {75}, "FC2 -> knob CC 28 = 75 (sent, reconciled after knob turn, midiLinkReady=true)"},
  };
  start();
  advance(2.0);
  ASSERT_TRUE(central->isMIDILinkReady.get());
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.settled));
    diag->clear();
    mark();
    const double t = loop.now();

    ASSERT_TRUE(puck.turn(28, 70));
    loop.runUntilIdle();
    advance(0.05);
    coordinator->handleFC2Update(28, 69);
    EXPECT_TRUE(logged("FC2 -> knob CC 28 = 69 (held, knob turning)"));
    EXPECT_EQ(coordinator->pendingReconcileTasks(), 1U);

    advance(0.25);
    ASSERT_TRUE(puck.turn(28, 72));
    loop.runUntilIdle();
    advance(0.05);
    coordinator->handleFC2Update(28, c.settled);
    EXPECT_EQ(coordinator->pendingReconcileTasks(), 1U) << "one task per control, replaced";

    advance(t + 1.09 - loop.now());
    EXPECT_TRUE(hostWrites(28).empty()) << "nothing reaches the knob while it is turned";
    EXPECT_EQ(loggedCount("FC2 -> knob CC 28 reconcile"), 0U);
    advance(0.05);
    EXPECT_EQ(hostWrites(28), c.written);
    EXPECT_TRUE(logged(c.line));
    EXPECT_EQ(coordinator->pendingReconcileTasks(), 0U);
    EXPECT_EQ(loggedCount("FC2 -> knob CC 28"), 3U) << "two held lines and the settling one";
    advance(1.0);
  }
}

TEST_F(FC2SyncCoordinatorTest, ATurnOnTheAlternateNumberIsReconciledAsTheControl) {
  start();
  advance(2.0);
  mark();
  ASSERT_TRUE(puck.turn(29, 60));
  loop.runUntilIdle();
  advance(0.1);
  coordinator->handleFC2Update(28, 80);
  EXPECT_TRUE(logged("FC2 -> knob CC 28 = 80 (held, knob turning)"));
  advance(1.0);
  EXPECT_EQ(hostWrites(28), std::vector<int>{80});
  EXPECT_TRUE(hostWrites(29).empty());
  EXPECT_TRUE(logged("FC2 -> knob CC 28 = 80 (sent, reconciled after knob turn, "
                     "midiLinkReady=true)"));
}

// The gate forwards; the knob's own recent CC or the value already written stops the write.
TEST_F(FC2SyncCoordinatorTest, EchoesAndRepeatsAreNotWrittenAndNotRecordedAsShown) {
  start();
  advance(2.0);
  mark();

  coordinator->handleFC2Update(20, 50);
  EXPECT_TRUE(logged("FC2 -> knob CC 20 = 50 (sent, midiLinkReady=true)"));
  coordinator->handleFC2Update(20, 51);
  EXPECT_TRUE(logged("FC2 -> knob CC 20 = 51 (skipped, unchanged)")) << "within the tolerance";
  EXPECT_EQ(hostWrites(20), std::vector<int>{50});

  // The knob sent CC 21 a moment ago (on the puck's side only, so the gate holds nothing).
  central->echoGuard.recordKnobCC(1, 21, 40, loop.now());
  coordinator->handleFC2Update(21, 90);
  EXPECT_TRUE(logged("FC2 -> knob CC 21 = 90 (skipped, midiLinkReady=true)"));
  advance(0.2);
  coordinator->handleFC2Update(21, 90);
  EXPECT_EQ(hostWrites(21), std::vector<int>{90}) << "the echo was not recorded as shown";

  // The gate has never seen dim, but the knob was already sent that value.
  central->lastHostCCSent[87] = 127;
  coordinator->handleFC2Update(87, 127);
  EXPECT_TRUE(logged("FC2 -> knob CC 87 = 127 (skipped, midiLinkReady=true)"));
  EXPECT_TRUE(hostWrites(87).empty());
  // Once the knob sends that control itself, the last written value is forgotten.
  ASSERT_TRUE(puck.turn(87, 0));
  loop.runUntilIdle();
  advance(1.0);
  coordinator->handleFC2Update(87, 127);
  EXPECT_EQ(hostWrites(87), std::vector<int>{127});
}

TEST_F(FC2SyncCoordinatorTest, WithoutAKnobEveryValueIsSkipped) {
  start(false);
  advance(1.0);
  coordinator->handleFC2Update(28, 95);
  coordinator->handleFC2Update(49, 127);
  EXPECT_TRUE(logged("FC2 -> knob CC 28 = 95 (skipped, midiLinkReady=false)"));
  EXPECT_TRUE(logged("FC2 -> knob CC 49 = 127 (skipped, midiLinkReady=false)"));
  EXPECT_EQ(central->lastHostCCSent.count(28), 0U);
  // Not recorded: the same values go out once the knob is there.
  ble.setInRange(puckID, true);
  advance(1.0);
  ASSERT_TRUE(central->isMIDILinkReady.get());
  coordinator->handleFC2Update(28, 95);
  EXPECT_EQ(hostWrites(28), std::vector<int>{95});
}

TEST_F(FC2SyncCoordinatorTest, FC2ValuesReachTheKnobThroughTheRemoteClient) {
  startSynced();
  // The scripted tree: analogue 1 at -6 dB, analogue 2 off, playback at 0 dB.
  EXPECT_EQ(puck.ccValues().at(20), FC2LevelTaper::mixerCC(-6.0));
  EXPECT_EQ(puck.ccValues().at(21), 0);
  EXPECT_EQ(puck.ccValues().at(28), FC2LevelTaper::mixerCC(0.0));
  server.setGain(212, -20.0f);
  advance(0.5);
  EXPECT_EQ(puck.ccValues().at(20), 33);
}

// Changes made in FC2 while the knob is out of range reach it once it is back: the gain (already
// polled, so no poll emits it again) and dim (never polled), each written once.
TEST_F(FC2SyncCoordinatorTest, ValuesChangedWhileTheKnobWasAwayAreSentOnceAfterLinkReady) {
  startSynced();
  ble.setInRange(puckID, false);
  advance(0.5);
  ASSERT_FALSE(central->isMIDILinkReady.get());
  server.setGain(212, -20.0f);
  server.setDim(400, true);
  advance(1.0);
  EXPECT_TRUE(logged("FC2 -> knob CC 87 = 127 (skipped, midiLinkReady=false)"));

  mark();
  ble.setInRange(puckID, true);
  advance(0.5);
  ASSERT_TRUE(central->isMIDILinkReady.get());
  EXPECT_TRUE(hostWrites(20).empty()) << "not before the link has settled";
  advance(5.0);
  EXPECT_EQ(hostWrites(20), std::vector<int>{33});
  EXPECT_EQ(hostWrites(87), std::vector<int>{127});
  EXPECT_TRUE(hostWrites(28).empty()) << "unchanged while away: the gate keeps it";
  EXPECT_EQ(puck.ccValues().at(20), 33);
  EXPECT_EQ(puck.ccValues().at(87), 127);
}

// Each poll starts 0.3 s after the previous one ended: one that FC2 leaves unanswered until its
// 5 s time-out puts the next at 5.3 s, never overlapped and not on a fixed 0.3 s grid.
TEST_F(FC2SyncCoordinatorTest, EachPollStartsThreeTenthsOfASecondAfterThePreviousEnded) {
  startSynced();
  std::vector<double> asked; // when the playback gain was read
  std::size_t seen = server.received.size();
  const auto watch = [&](double seconds) {
    const double until = loop.now() + seconds;
    while (loop.now() < until - 1e-9) {
      advance(0.01);
      for (; seen < server.received.size(); ++seen) {
        const auto &c = server.received[seen];
        if (c.target == 232 && c.level == 4 && c.index == 1) {
          asked.push_back(loop.now());
        }
      }
    }
  };
  watch(1.0);
  ASSERT_GE(asked.size(), 3U);
  EXPECT_NEAR(asked[2] - asked[1], FC2SyncCoordinator::pollSeconds, 0.015);

  asked.clear();
  server.stall = true;
  watch(11.0);
  ASSERT_EQ(asked.size(), 3U);
  EXPECT_NEAR(asked[1] - asked[0], 5.0 + FC2SyncCoordinator::pollSeconds, 0.015);
  EXPECT_NEAR(asked[2] - asked[1], 5.0 + FC2SyncCoordinator::pollSeconds, 0.015);
}

// After link-ready: "starting" at once, labels and a forced refresh 0.8 s later (still inside the
// 1.5 s window), the decided status at the next 3 s tick, repeats 10 s after the last send.
TEST_F(FC2SyncCoordinatorTest, HostStatusTimelineAfterLinkReady) {
  start();
  const Status starting{State::starting, 0}, approval{State::fc2ApprovalNeeded, 0};
  ASSERT_TRUE(central->isMIDILinkReady.get());
  EXPECT_EQ(puck.hostStatusHistory(), std::vector<Status>{starting});
  EXPECT_TRUE(puck.labels().empty());

  advance(0.79);
  EXPECT_EQ(puck.hostStatusHistory().size(), 1U);
  advance(0.02);
  EXPECT_EQ(puck.hostStatusHistory(), (std::vector<Status>{starting, starting}));
  EXPECT_EQ(puck.labels().size(), 4U) << "every label, forced";
  EXPECT_EQ(puck.labels().at(PuckLabelTarget::analogueInput(0)), "Vocal");

  advance(2.0); // t = 2.81: the tick at 3 s is the first outside the window
  EXPECT_EQ(puck.hostStatusHistory().size(), 2U);
  advance(0.2);
  EXPECT_EQ(puck.hostStatusHistory().back(), approval);
  EXPECT_TRUE(systemLog.contains("Tessalumen host status -> knob state=3 flags=0"));
  EXPECT_TRUE(coordinator->remoteServerReachable());

  advance(11.0); // ticks at 6, 9 and 12 change nothing; 15 is 12 s after the last send
  EXPECT_EQ(puck.hostStatusHistory().size(), 3U);
  advance(1.0);
  EXPECT_EQ(puck.hostStatusHistory().size(), 4U);
  EXPECT_EQ(puck.hostStatusHistory().back(), approval);

  // A change goes out at the next tick.
  applications.set({});
  advance(3.0);
  EXPECT_EQ(puck.hostStatusHistory().back(), (Status{State::fc2NotRunning, 0}));
  EXPECT_EQ(puck.hostStatusHistory().size(), 5U);
}

// FC2's server is probed again no sooner than 10 s after the last probe: announced after the
// forced probe at 0.8 s, it is found at the first refresh from 10.8 s on (the tick at 12 s).
TEST_F(FC2SyncCoordinatorTest, TheServerIsProbedAgainTenSecondsAfterTheLastProbe) {
  server.running = false;
  start();
  const double t0 = loop.now();
  advance(2.0);
  EXPECT_FALSE(coordinator->remoteServerReachable());
  server.running = true;
  advance(t0 + 11.99 - loop.now());
  EXPECT_FALSE(coordinator->remoteServerReachable());
  EXPECT_EQ(puck.hostStatus(), (Status{State::ready, 0}));
  advance(0.02);
  EXPECT_TRUE(coordinator->remoteServerReachable());
  EXPECT_EQ(puck.hostStatus(), (Status{State::fc2ApprovalNeeded, 0}));

  server.running = false;
  advance(t0 + 21.99 - loop.now()); // the probe at 12 s stands until the tick at 24 s
  EXPECT_TRUE(coordinator->remoteServerReachable());
  advance(2.02);
  EXPECT_FALSE(coordinator->remoteServerReachable());
  EXPECT_EQ(puck.hostStatus(), (Status{State::ready, 0}));
}

TEST_F(FC2SyncCoordinatorTest, HostStatusFollowsFC2TheInterfaceAndTheSettings) {
  struct Case {
    const char *name;
    bool running, attached, paired, serverAnnounced, midiOnly;
    Status expected;
  };
  const Case cases[] = {
      {"approval needed", true, true, false, true, false, {State::fc2ApprovalNeeded, 0}},
      {"MIDI only", true, true, false, true, true, {State::ready, 0}},
      {"server not found", true, true, false, false, false, {State::ready, 0}},
      {"no interface", true, false, false, true, false, {State::noInterface, 0}},
      {"FC2 not running", false, true, false, true, false, {State::fc2NotRunning, 0}},
      {"synced", true, true, true, true, false, {State::ready, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig fixture;
    if (!c.running) {
      fixture.applications.set({{"/usr/bin/bash", "bash"}});
    }
    if (!c.attached) {
      fixture.usb.unplug(1);
    }
    if (c.paired) {
      fixture.pairWithFC2();
    }
    fixture.server.running = c.serverAnnounced;
    if (c.midiOnly) {
      fixture.defaults.setBool(FC2SyncCoordinator::midiOnlyKey, true);
    }
    fixture.start();
    fixture.advance(0.81);
    // A synced link is ready at once; everything else stands as "starting" for 1.5 s.
    const Status early = c.paired ? c.expected : Status{State::starting, 0};
    EXPECT_EQ(fixture.puck.hostStatus(), early);
    fixture.advance(2.5);
    EXPECT_EQ(fixture.puck.hostStatus(), c.expected);
  }
}

TEST_F(FC2SyncCoordinatorTest, LabelsAreSentOncePerChangeAndAllAgainAfterAReconnect) {
  start();
  advance(1.0);
  EXPECT_EQ(loggedCount("label -> knob"), 4U);
  EXPECT_TRUE(logged("label -> knob kind=0 index=1 Vocal"));
  EXPECT_TRUE(logged("label -> knob kind=1 index=0 Vocal"));
  EXPECT_TRUE(logged("label -> knob kind=1 index=1 Guitar"));

  diag->clear();
  files.setContent(settingsPath, settings("Lead Vox", "Guitar"));
  files.change(settingsPath);
  advance(0.5);
  EXPECT_EQ(puck.labels().at(PuckLabelTarget::analogueInput(0)), "Lead Vox");
  EXPECT_EQ(loggedCount("label -> knob"), 2U) << "the two labels of input 1";
  EXPECT_TRUE(logged("label -> knob kind=0 index=1 Lead Vox"));
  EXPECT_TRUE(logged("label -> knob kind=1 index=0 Lead Vox"));

  // Saved again with the same names; then a rewrite that parses to the same labels.
  files.change(settingsPath);
  advance(2.5);
  files.setContent(settingsPath, settings("Lead Vox", "Guitar") + "\n");
  files.change(settingsPath);
  advance(0.5);
  EXPECT_EQ(loggedCount("label -> knob"), 2U);

  ble.setInRange(puckID, false);
  advance(0.5);
  ASSERT_FALSE(central->isMIDILinkReady.get());
  files.setContent(settingsPath, settings("Lead Vox", "Bass"));
  files.change(settingsPath);
  advance(0.5);
  EXPECT_EQ(loggedCount("label -> knob"), 2U) << "nothing is sent without the link";
  ble.setInRange(puckID, true);
  advance(1.5);
  EXPECT_EQ(loggedCount("label -> knob"), 6U);
  EXPECT_EQ(puck.labels().at(PuckLabelTarget::analogueInput(1)), "Bass");
}

TEST_F(FC2SyncCoordinatorTest, AnEmptyLabelMapSendsAndLogsNothing) {
  files.setContent(settingsPath, "<Settings/>");
  start();
  advance(1.0);
  coordinator->pushLabels(true);
  EXPECT_EQ(loggedCount("label -> knob"), 0U);
  EXPECT_TRUE(puck.labels().empty());
}

TEST_F(FC2SyncCoordinatorTest, ReEmitsTheRemoteClientsChanges) {
  start();
  int changes = 0;
  auto sub = coordinator->changed.connect([&] { ++changes; });
  coordinator->remote().detail = std::string("why");
  EXPECT_EQ(changes, 1);
}

} // namespace
} // namespace dialgrove
