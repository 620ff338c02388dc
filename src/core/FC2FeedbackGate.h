#pragma once
// Decides, for every control value that arrives from Focusrite Control 2, whether it goes to the
// knob now, is dropped because the knob already shows it, or is held while the user is turning
// that control; and, once a hold-off has run out, what the held value settles to. Times are seconds
// on one monotonic time base passed in by the caller; the gate never reads a clock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace dialgrove {

class FC2FeedbackGate {
public:
  enum class Decision {
    forward,          // send the value to the knob now
    unchanged,        // the knob already shows it; send nothing
    heldForLocalTurn, // the user is turning this control; hold the value
  };

  FC2FeedbackGate(double holdOff, int tolerance);

  // Folds the knob's alternate numbers onto one per control: 29 -> 28, 50 -> 49, 81 -> 87.
  static std::uint8_t canonicalCC(std::uint8_t cc);
  // Analogue input 1 and 2 levels and the playback level (both its numbers).
  static bool isMixerLevelCC(std::uint8_t cc);

  // The user turned the knob to `value`.
  void recordKnobCC(std::uint8_t cc, int value, double at);

  // True from the last knob turn until exactly holdOff later; false for a time before the turn.
  bool isInHoldOff(std::uint8_t cc, double at) const;
  // Seconds of hold-off left, never negative.
  double holdOffRemaining(std::uint8_t cc, double at) const;

  Decision evaluateFC2Update(std::uint8_t cc, std::uint8_t value, double at);

  // The value to send once the hold-off has ended, or nullopt (still held, nothing pending, or the
  // knob already shows it). Clears the pending mark once the hold-off is over.
  std::optional<std::uint8_t> reconcile(std::uint8_t cc, double at);

  bool hasPendingReconcile(std::uint8_t cc) const;

  // The coordinator did write `value` to the knob.
  void recordForwarded(std::uint8_t cc, int value);

  double holdOff() const { return holdOff_; }
  int tolerance() const { return tolerance_; }

private:
  Decision forwardDecision(std::uint8_t k, std::uint8_t value) const;

  double holdOff_;
  int tolerance_;
  std::map<std::uint8_t, double> lastKnobAt_;
  std::map<std::uint8_t, int> knobShown_;
  std::map<std::uint8_t, std::uint8_t> latestFC2_;
  std::set<std::uint8_t> pendingReconcile_;
};

} // namespace dialgrove
