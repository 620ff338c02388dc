#pragma once
// Remembers, for a short window, which controls the knob itself has just sent, so that host
// updates for the same control are held back instead of being echoed into a knob that is being
// turned. Times are seconds on the caller's monotonic clock; the guard never reads a clock.

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace dialgrove {

class KnobEchoGuard {
public:
  struct Event {
    std::uint8_t channel = 0; // one-based MIDI channel
    std::uint8_t cc = 0;
    std::uint8_t value = 0; // kept for diagnostics; never consulted
    double time = 0;

    friend bool operator==(const Event &, const Event &) = default;
  };

  // Bounds the memory a flood of knob events can take; the newest events are the ones that count.
  static constexpr std::size_t maxEvents = 64;

  explicit KnobEchoGuard(double window);

  void recordKnobCC(std::uint8_t channel, std::uint8_t cc, std::uint8_t value, double at);

  // Prunes at `at` first, so it changes the guard.
  bool shouldSuppressHostUpdate(std::uint8_t channel, std::uint8_t cc, double at);

  // The knob sends 29, 50 and 81 as alternates of 28, 49 and 87; a group suppresses as one.
  static std::set<std::uint8_t> equivalentCCs(std::uint8_t cc);

  double window() const { return window_; }
  // Oldest first.
  const std::vector<Event> &recent() const { return recent_; }

private:
  void prune(double now);

  double window_;
  std::vector<Event> recent_;
};

} // namespace dialgrove
