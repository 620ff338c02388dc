/*
 * Checks the gate that decides whether a value reported by FC2 goes on to the knob. It remembers
 * per control what the knob shows, from its own turns and from forwarded values, and holds updates
 * back for a while after a turn. The latest held value is settled later through reconcile. Times
 * are passed in as plain numbers, so the tests need no clock, and the caller has to record what it
 * forwards.
 */
#include "core/FC2FeedbackGate.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <ostream>

namespace dialgrove {

// Lets gtest print decisions by name. It is found by argument-dependent lookup, so it has to stand
// in the namespace of the gate and not in the unnamed one below.
void PrintTo(FC2FeedbackGate::Decision decision, std::ostream *os) {
  // Indexed by the enumerator's value, so the names must keep the order of the enumerators, and a
  // new one needs a name here.
  constexpr const char *names[] = {"forward", "unchanged", "heldForLocalTurn"};
  *os << names[static_cast<int>(decision)];
}
namespace {

using Decision = FC2FeedbackGate::Decision;

// A hold-off of 0.8 and a tolerance of 1, on which the times and values in most tests below
// depend.
FC2FeedbackGate coordinatorGate() {
  return FC2FeedbackGate(0.8, 1);
}

TEST(FC2FeedbackGate, FoldsAlternateNumbersAndKnowsTheMixerLevels) {
  // 29, 50 and 81 fold onto 28, 49 and 87; the other numbers stay as they are.
  const std::pair<int, int> canonical[] = {{29, 28}, {50, 49}, {81, 87}, {28, 28}, {49, 49},
                                           {87, 87}, {20, 20}, {21, 21}, {0, 0},   {127, 127}};
  for (const auto &[cc, k] : canonical) {
    EXPECT_EQ(FC2FeedbackGate::canonicalCC(static_cast<std::uint8_t>(cc)), k) << "CC " << cc;
  }
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int cc = 0; cc < 256; ++cc) {
    const bool level = cc == 20 || cc == 21 || cc == 28 || cc == 29;
    EXPECT_EQ(FC2FeedbackGate::isMixerLevelCC(static_cast<std::uint8_t>(cc)), level) << cc;
  }
}

TEST(FC2FeedbackGate, ForwardsWhatTheKnobHasNeverShown) {
  auto gate = coordinatorGate();
  for (const std::uint8_t cc :
       std::initializer_list<std::uint8_t>{20, 21, 28, 29, 49, 50, 81, 87, 5}) {
    EXPECT_EQ(gate.evaluateFC2Update(cc, 64, 1.0), Decision::forward) << int(cc);
    // Nothing was recorded as forwarded, so the same value is still news.
    EXPECT_EQ(gate.evaluateFC2Update(cc, 64, 2.0), Decision::forward) << int(cc);
  }
}

TEST(FC2FeedbackGate, DropsValuesTheKnobAlreadyShows) {
  struct Row {
    std::uint8_t cc;
    // An int, wider than the incoming value, so that rows can record values outside 0 to 127.
    int shown;
    std::uint8_t incoming;
    Decision decision;
  };
  const Row table[] = {
      // Within the tolerance of 1, on any control.
      {87, 64, 63, Decision::unchanged},
      {87, 64, 64, Decision::unchanged},
      {87, 64, 65, Decision::unchanged},
      {87, 64, 66, Decision::forward},
      {28, 64, 61, Decision::forward}, // -8 dB and -9 dB
      {28, 64, 66, Decision::forward},
      // 93 and 97 both show 0 dB: the same on a mixer level, different elsewhere.
      {28, 93, 97, Decision::unchanged},
      {29, 93, 97, Decision::unchanged},
      {20, 93, 97, Decision::unchanged},
      {21, 97, 93, Decision::unchanged},
      {28, 92, 97, Decision::forward},
      {87, 93, 97, Decision::forward},
      {49, 93, 97, Decision::forward},
      // A shown value outside 0...127 is not mapped through the curve.
      {28, 200, 127, Decision::forward},
      {28, -5, 0, Decision::forward},
      {28, -1, 0, Decision::unchanged},
  };
  // A fresh gate for each row keeps recorded values apart. Recording a forwarded value starts no
  // hold-off, so each row is judged by value alone.
  for (const auto &row : table) {
    auto gate = coordinatorGate();
    gate.recordForwarded(row.cc, row.shown);
    EXPECT_EQ(gate.evaluateFC2Update(row.cc, row.incoming, 1.0), row.decision)
        << "CC " << int(row.cc) << " shown " << row.shown << " incoming " << int(row.incoming);
  }

  // With a tolerance of 0 only the equal value is dropped, and a difference of 1 is already news.
  FC2FeedbackGate strict(0.8, 0);
  strict.recordForwarded(87, 64);
  EXPECT_EQ(strict.evaluateFC2Update(87, 64, 1.0), Decision::unchanged);
  EXPECT_EQ(strict.evaluateFC2Update(87, 65, 1.0), Decision::forward);
}

TEST(FC2FeedbackGate, HoldOffRunsFromTheLastKnobTurnUntilExactlyHoldOffLater) {
  auto gate = coordinatorGate();
  EXPECT_FALSE(gate.isInHoldOff(28, 0.0));
  EXPECT_EQ(gate.holdOffRemaining(28, 0.0), 0.0);

  gate.recordKnobCC(29, 70, 0.0); // the alternate number holds the playback level
  struct Row {
    std::uint8_t cc;
    double at;
    bool held;
    double remaining;
  };
  // In the row at -0.2 the remaining time is 0.8 + 0.2 = 1.0 although nothing is held, so the
  // remaining time alone does not tell whether a control is in its hold-off.
  const Row table[] = {
      {28, 0.0, true, 0.8},  {29, 0.0, true, 0.8},  {28, 0.5, true, 0.3},   {28, 0.79, true, 0.01},
      {28, 0.8, false, 0.0}, {28, 5.0, false, 0.0}, {28, -0.2, false, 1.0}, // before the turn
      {49, 0.1, false, 0.0}, {20, 0.1, false, 0.0},
  };
  for (const auto &row : table) {
    EXPECT_EQ(gate.isInHoldOff(row.cc, row.at), row.held) << int(row.cc) << " at " << row.at;
    // Compared with a small margin because differences such as 0.8 - 0.5 are not exact in binary.
    EXPECT_NEAR(gate.holdOffRemaining(row.cc, row.at), row.remaining, 1e-12)
        << int(row.cc) << " at " << row.at;
  }

  // A further turn restarts the hold-off.
  gate.recordKnobCC(28, 71, 0.7);
  // The turn at 0.7 moves the end from 0.8 to 1.5, so 1.4 is still held and 1.5 is free again.
  EXPECT_TRUE(gate.isInHoldOff(28, 1.4));
  EXPECT_FALSE(gate.isInHoldOff(28, 1.5));
}

TEST(FC2FeedbackGate, HoldsDuringAKnobTurnAndReconcilesTheLatestValueOnce) {
  auto gate = coordinatorGate();
  // The hold-off lasts until 10.8, which puts the three updates and the first reconcile inside it.
  gate.recordKnobCC(29, 40, 10.0);

  for (const std::uint8_t value : std::initializer_list<std::uint8_t>{60, 70, 90}) {
    EXPECT_EQ(gate.evaluateFC2Update(28, value, 10.2), Decision::heldForLocalTurn);
  }
  EXPECT_TRUE(gate.hasPendingReconcile(28));
  // The mark is kept per folded number, so 28 and 29 share it.
  EXPECT_TRUE(gate.hasPendingReconcile(29));
  EXPECT_FALSE(gate.hasPendingReconcile(20));

  // Asking too early gives nothing but keeps the mark, so the caller can simply ask again later.
  EXPECT_EQ(gate.reconcile(28, 10.5), std::nullopt) << "still turning";
  EXPECT_TRUE(gate.hasPendingReconcile(28));

  // Of 60, 70 and 90 only the last is returned, and taking it clears the mark for both numbers.
  EXPECT_EQ(gate.reconcile(29, 11.0), std::optional<std::uint8_t>(90));
  EXPECT_FALSE(gate.hasPendingReconcile(28));
  EXPECT_EQ(gate.reconcile(28, 11.1), std::nullopt) << "decided once";
}

TEST(FC2FeedbackGate, ReconcileSendsNothingWhenTheKnobAlreadyShowsTheLatestValue) {
  auto gate = coordinatorGate();
  gate.recordKnobCC(87, 127, 1.0); // the knob was turned to the value FC2 then reports
  // 81 folds onto 87. The update is held although it equals the shown value, because the hold-off
  // is judged before the value.
  EXPECT_EQ(gate.evaluateFC2Update(81, 127, 1.1), Decision::heldForLocalTurn);
  EXPECT_EQ(gate.reconcile(87, 2.0), std::nullopt);
  EXPECT_FALSE(gate.hasPendingReconcile(87));

  // On a mixer level, a held value that shows the same whole decibel is not sent either.
  gate.recordKnobCC(20, 93, 3.0);
  // 93 and 96 differ by more than the tolerance, so only the comparison in decibels keeps this
  // value from being sent.
  gate.evaluateFC2Update(20, 96, 3.1);
  EXPECT_EQ(gate.reconcile(20, 4.0), std::nullopt);

  EXPECT_EQ(gate.reconcile(49, 4.0), std::nullopt) << "nothing pending";
}

TEST(FC2FeedbackGate, AValueAfterTheHoldOffIsJudgedAtOnceAndClearsThePendingMark) {
  auto gate = coordinatorGate();
  gate.recordKnobCC(28, 64, 0.0);
  EXPECT_EQ(gate.evaluateFC2Update(28, 100, 0.4), Decision::heldForLocalTurn);

  // Exactly at the end of the hold-off the knob's own value counts as shown.
  EXPECT_EQ(gate.evaluateFC2Update(28, 65, 0.8), Decision::unchanged);
  // The direct verdict on 65 replaces the held 100. If the mark stayed, a later reconcile would
  // send that outdated value.
  EXPECT_FALSE(gate.hasPendingReconcile(28));
  EXPECT_EQ(gate.reconcile(28, 1.0), std::nullopt);

  EXPECT_EQ(gate.evaluateFC2Update(28, 110, 1.2), Decision::forward);
  // Evaluating does not record anything, so this call is what makes the same value count as shown
  // on the next line.
  gate.recordForwarded(28, 110);
  EXPECT_EQ(gate.evaluateFC2Update(28, 110, 1.3), Decision::unchanged);
}

TEST(FC2FeedbackGate, ForwardedValuesBecomeWhatTheKnobShows) {
  auto gate = coordinatorGate();
  gate.recordKnobCC(49, 0, 0.0);
  gate.evaluateFC2Update(50, 127, 0.1);
  const auto settled = gate.reconcile(49, 1.0);
  ASSERT_EQ(settled, std::optional<std::uint8_t>(127));
  // Reconcile only returns the value. Without this call the gate would still compare with the
  // knob's own 0 and forward 127 again at 1.5.
  gate.recordForwarded(49, *settled);
  EXPECT_EQ(gate.evaluateFC2Update(49, 127, 1.5), Decision::unchanged);
  EXPECT_EQ(gate.evaluateFC2Update(49, 0, 1.6), Decision::forward);
  EXPECT_EQ(gate.holdOff(), 0.8);
  EXPECT_EQ(gate.tolerance(), 1);
}

} // namespace
} // namespace dialgrove
