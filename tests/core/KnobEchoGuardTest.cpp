/*
 * Checks a time-window guard that holds back host updates for a control whose knob has just sent a
 * CC. The tests record knob events with recordKnobCC and then ask shouldSuppressHostUpdate about a
 * channel, a CC and a time, all as plain values, so nothing here waits on a clock. Recording and
 * querying both prune expired events, which makes recent() depend on the order of the calls. The
 * last test ties the guard's CC groups to the canonical numbers of the feedback gate.
 */
#include "core/KnobEchoGuard.h"

#include "core/BLEMIDIHostEncoder.h"
#include "core/FC2FeedbackGate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace dialgrove {
namespace {

TEST(KnobEchoGuard, SuppressesOnlyInsideTheWindowForTheSameChannelAndGroup) {
  struct Row {
    std::uint8_t channel;
    std::uint8_t cc;
    double at;
    bool suppressed;
  };
  // One knob CC 28 on channel 1 at t = 10.00, window 0.15.
  const Row table[] = {
      {1, 28, 10.10, true},  {1, 29, 10.10, true},  {1, 28, 10.00, true},  {1, 28, 10.16, false},
      {1, 29, 10.16, false}, {2, 28, 10.10, false}, {1, 49, 10.10, false}, {1, 87, 10.10, false},
      {1, 27, 10.10, false}, {1, 28, 9.99, false}, // before the knob event
  };
  for (const auto &row : table) {
    // A fresh guard for each row, because a query can prune. With a shared guard the row at 10.16
    // would drop the event, and the later rows would pass for the wrong reason.
    KnobEchoGuard guard(0.15);
    guard.recordKnobCC(1, 28, 64, 10.00);
    EXPECT_EQ(guard.shouldSuppressHostUpdate(row.channel, row.cc, row.at), row.suppressed)
        << "channel " << int(row.channel) << " cc " << int(row.cc) << " at " << row.at;
  }
}

TEST(KnobEchoGuard, AnAgeExactlyEqualToTheWindowStillSuppresses) {
  // Chosen so that at - time == window holds exactly in double precision.
  KnobEchoGuard guard(0.15);
  guard.recordKnobCC(1, 28, 1, 0.0);
  EXPECT_TRUE(guard.shouldSuppressHostUpdate(1, 28, 0.15));
  EXPECT_EQ(guard.recent().size(), 1U);

  // 0.25, 10.0 and 10.25 are exact in binary, so the age is exactly the window; one ten-millionth
  // of a second more is past it.
  KnobEchoGuard quarter(0.25);
  quarter.recordKnobCC(1, 49, 1, 10.0);
  EXPECT_TRUE(quarter.shouldSuppressHostUpdate(1, 49, 10.25));
  EXPECT_FALSE(quarter.shouldSuppressHostUpdate(1, 49, 10.2500001));
  EXPECT_TRUE(quarter.recent().empty()) << "the query prunes the expired event";
}

TEST(KnobEchoGuard, EquivalentControlsSuppressEachOther) {
  struct Row {
    std::uint8_t knob;
    std::uint8_t host;
  };
  // Alternate numbers are tried in both directions; 20 is a control that matches just itself.
  const Row pairs[] = {{28, 29}, {29, 28}, {49, 50}, {50, 49}, {87, 81}, {81, 87}, {20, 20}};
  for (const auto &row : pairs) {
    KnobEchoGuard guard(0.15);
    guard.recordKnobCC(1, row.knob, 0, 5.0);
    EXPECT_TRUE(guard.shouldSuppressHostUpdate(1, row.host, 5.05))
        << "knob " << int(row.knob) << " host " << int(row.host);
  }
  EXPECT_EQ(KnobEchoGuard::equivalentCCs(29), (std::set<std::uint8_t>{28, 29}));
  EXPECT_EQ(KnobEchoGuard::equivalentCCs(49), (std::set<std::uint8_t>{49, 50}));
  EXPECT_EQ(KnobEchoGuard::equivalentCCs(87), (std::set<std::uint8_t>{81, 87}));
  EXPECT_EQ(KnobEchoGuard::equivalentCCs(21), (std::set<std::uint8_t>{21}));
  EXPECT_EQ(KnobEchoGuard::equivalentCCs(127), (std::set<std::uint8_t>{127}));
}

TEST(KnobEchoGuard, AFutureEventDoesNotSuppressButStaysRecorded) {
  KnobEchoGuard guard(0.15);
  guard.recordKnobCC(1, 28, 64, 20.0);
  // The age is 19.0 - 20.0 = -1. A negative age neither suppresses nor counts as expired, so the
  // event still works once the time reaches 20.1.
  EXPECT_FALSE(guard.shouldSuppressHostUpdate(1, 28, 19.0));
  ASSERT_EQ(guard.recent().size(), 1U);
  EXPECT_EQ(guard.recent().front(), (KnobEchoGuard::Event{1, 28, 64, 20.0}));
  EXPECT_TRUE(guard.shouldSuppressHostUpdate(1, 28, 20.1));
}

TEST(KnobEchoGuard, KeepsOnlyTheNewest64Events) {
  KnobEchoGuard guard(0.15);
  // Six events on controls 0..5, then 64 on control 100, all inside one window.
  for (int i = 0; i < 70; ++i) {
    const auto cc = static_cast<std::uint8_t>(i < 6 ? i : 100);
    // The value repeats the loop index, so it shows which events survive: of 0 to 69 the newest 64
    // are 6 to 69. Times run from 1.000 to 1.069, so at 1.07 nothing has expired and controls 0 to
    // 5 can be missing just because of the cap.
    guard.recordKnobCC(1, cc, static_cast<std::uint8_t>(i), 1.0 + i * 0.001);
  }
  ASSERT_EQ(guard.recent().size(), KnobEchoGuard::maxEvents);
  EXPECT_EQ(guard.recent().front().value, 6) << "oldest kept is the seventh event";
  EXPECT_EQ(guard.recent().back().value, 69);
  for (std::uint8_t cc = 0; cc < 6; ++cc) {
    EXPECT_FALSE(guard.shouldSuppressHostUpdate(1, cc, 1.07)) << "cc " << int(cc);
  }
  EXPECT_TRUE(guard.shouldSuppressHostUpdate(1, 100, 1.07));
}

TEST(KnobEchoGuard, RecordingPrunesExpiredEventsInOrder) {
  KnobEchoGuard guard(0.15);
  guard.recordKnobCC(1, 28, 1, 1.0);
  guard.recordKnobCC(1, 49, 2, 1.2);
  guard.recordKnobCC(1, 87, 3, 1.25);
  // At 1.3 the earlier events are 0.3, 0.1 and 0.05 old, so the 0.15 window drops the first and
  // keeps the other two in order.
  guard.recordKnobCC(1, 20, 4, 1.3); // 1.0 is now too old
  ASSERT_EQ(guard.recent().size(), 3U);
  EXPECT_EQ(guard.recent()[0].cc, 49);
  EXPECT_EQ(guard.recent()[1].cc, 87);
  EXPECT_EQ(guard.recent()[2].cc, 20);
  EXPECT_FALSE(guard.shouldSuppressHostUpdate(1, 28, 1.3));
}

TEST(KnobEchoGuard, AnEmptyGuardNeverSuppresses) {
  KnobEchoGuard guard(0.15);
  for (int cc = 0; cc < 128; cc += 7) {
    EXPECT_FALSE(guard.shouldSuppressHostUpdate(1, static_cast<std::uint8_t>(cc), 0.0));
  }
  EXPECT_TRUE(guard.recent().empty());
  EXPECT_EQ(guard.window(), 0.15);
}

// The guard and the feedback gate fold the knob's alternate numbers the same way, for every CC.
TEST(KnobEchoGuard, GroupsAgreeWithTheFeedbackGateForEveryCC) {
  namespace enc = BLEMIDIHostEncoder;
  EXPECT_EQ(enc::controlCC(29), enc::playbackLevelCC);
  EXPECT_EQ(enc::controlCC(50), enc::playbackMuteCC);
  EXPECT_EQ(enc::controlCC(81), enc::dimCC);
  EXPECT_EQ(enc::controlCC(28), 28);
  EXPECT_EQ(enc::controlCC(30), 30);
  for (int cc = 0; cc < 256; ++cc) {
    const auto number = static_cast<std::uint8_t>(cc);
    // The expected group is built by brute force from the gate: all numbers from 0 to 255 that
    // share this one's canonical CC. Changing a pair in one class but not in the other fails here.
    std::set<std::uint8_t> sameControl;
    for (int other = 0; other < 256; ++other) {
      if (FC2FeedbackGate::canonicalCC(static_cast<std::uint8_t>(other)) ==
          FC2FeedbackGate::canonicalCC(number)) {
        sameControl.insert(static_cast<std::uint8_t>(other));
      }
    }
    EXPECT_EQ(KnobEchoGuard::equivalentCCs(number), sameControl) << "CC " << cc;
  }
}

} // namespace
} // namespace dialgrove
