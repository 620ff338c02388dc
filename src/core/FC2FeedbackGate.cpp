/*
 * Keeps, per control, the time of the last knob turn, the value the knob shows and the newest
 * value received, all keyed by the folded control number. Each arriving value is either marked
 * pending during a hold-off or compared with the shown one, and reconcile later settles a pending
 * value by that same comparison. A forward decision does not change the shown value: the caller
 * has to confirm the write with recordForwarded, or the same value is forwarded again.
 */
#include "core/FC2FeedbackGate.h"

#include "core/BLEMIDIHostEncoder.h"
#include "core/FC2LevelTaper.h"

#include <algorithm>
#include <cstdlib>

namespace dialgrove {

namespace enc = BLEMIDIHostEncoder;

FC2FeedbackGate::FC2FeedbackGate(double holdOff, int tolerance)
    : holdOff_(holdOff), tolerance_(tolerance) {}

std::uint8_t FC2FeedbackGate::canonicalCC(std::uint8_t cc) {
  return enc::controlCC(cc);
}

bool FC2FeedbackGate::isMixerLevelCC(std::uint8_t cc) {
  return cc == enc::analogue1LevelCC || cc == enc::analogue2LevelCC ||
         canonicalCC(cc) == enc::playbackLevelCC;
}

void FC2FeedbackGate::recordKnobCC(std::uint8_t cc, int value, double at) {
  const std::uint8_t k = canonicalCC(cc);
  lastKnobAt_[k] = at;
  knobShown_[k] = value;
}

bool FC2FeedbackGate::isInHoldOff(std::uint8_t cc, double at) const {
  const auto it = lastKnobAt_.find(canonicalCC(cc));
  if (it == lastKnobAt_.end()) {
    return false;
  }
  return at >= it->second && at - it->second < holdOff_;
}

double FC2FeedbackGate::holdOffRemaining(std::uint8_t cc, double at) const {
  const auto it = lastKnobAt_.find(canonicalCC(cc));
  if (it == lastKnobAt_.end()) {
    return 0;
  }
  return std::max(0.0, holdOff_ - (at - it->second));
}

FC2FeedbackGate::Decision FC2FeedbackGate::evaluateFC2Update(std::uint8_t cc, std::uint8_t value,
                                                             double at) {
  const std::uint8_t k = canonicalCC(cc);
  // Stored before the hold-off test, so several values held during one turn collapse into the
  // newest.
  latestFC2_[k] = value;
  if (isInHoldOff(k, at)) {
    pendingReconcile_.insert(k);
    return Decision::heldForLocalTurn;
  }
  // A value judged now replaces a held one, so a later reconcile has nothing left to send.
  pendingReconcile_.erase(k);
  return forwardDecision(k, value);
}

std::optional<std::uint8_t> FC2FeedbackGate::reconcile(std::uint8_t cc, double at) {
  const std::uint8_t k = canonicalCC(cc);
  if (pendingReconcile_.count(k) == 0 || isInHoldOff(k, at)) {
    return std::nullopt;
  }
  // Cleared before the comparison, so a value the knob already shows counts as settled too.
  pendingReconcile_.erase(k);
  const auto latest = latestFC2_.find(k);
  if (latest == latestFC2_.end()) {
    return std::nullopt;
  }
  if (forwardDecision(k, latest->second) == Decision::forward) {
    return latest->second;
  }
  return std::nullopt;
}

bool FC2FeedbackGate::hasPendingReconcile(std::uint8_t cc) const {
  return pendingReconcile_.count(canonicalCC(cc)) != 0;
}

void FC2FeedbackGate::recordForwarded(std::uint8_t cc, int value) {
  knobShown_[canonicalCC(cc)] = value;
}

FC2FeedbackGate::Decision FC2FeedbackGate::forwardDecision(std::uint8_t k,
                                                           std::uint8_t value) const {
  const auto shownIt = knobShown_.find(k);
  // Nothing is known about the knob yet, so even a 0 is sent.
  if (shownIt == knobShown_.end()) {
    return Decision::forward;
  }
  // This may be any int; the range check below keeps the narrowing cast from turning 256 into 0.
  const int shown = shownIt->second;
  // Widened so that extreme stored values cannot overflow the difference.
  const long long difference = static_cast<long long>(value) - shown;
  if (std::llabs(difference) <= tolerance_) {
    return Decision::unchanged;
  }
  // Neighbouring mixer positions near the top show the same whole decibel on the knob.
  if (isMixerLevelCC(k) && shown >= 0 && shown <= FC2LevelTaper::maxCC &&
      FC2LevelTaper::mixerCCsShareIntegerDecibels(static_cast<std::uint8_t>(shown), value)) {
    // With tolerance 1, shown 127 and new 125 differ by 2, yet both round to 6 dB.
    return Decision::unchanged;
  }
  return Decision::forward;
}

} // namespace dialgrove
