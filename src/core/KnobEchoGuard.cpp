/*
 * Keeps recent knob events in the order they were recorded and answers whether a host update would
 * echo one of them. Recording appends and then prunes; a query prunes and then looks for an event
 * on the same channel, in the same controller group and inside the window.
 */
#include "core/KnobEchoGuard.h"

#include "core/BLEMIDIHostEncoder.h"

#include <algorithm>

namespace dialgrove {

namespace enc = BLEMIDIHostEncoder;

KnobEchoGuard::KnobEchoGuard(double window) : window_(window) {}

void KnobEchoGuard::recordKnobCC(std::uint8_t channel, std::uint8_t cc, std::uint8_t value,
                                 double at) {
  recent_.push_back(Event{channel, cc, value, at});
  // Pruning after the append makes the cap count the new event too.
  prune(at);
}

bool KnobEchoGuard::shouldSuppressHostUpdate(std::uint8_t channel, std::uint8_t cc, double at) {
  prune(at);
  const std::set<std::uint8_t> group = equivalentCCs(cc);
  for (const Event &event : recent_) {
    if (event.channel != channel || group.count(event.cc) == 0) {
      continue;
    }
    // An event stamped after the query time stays recorded but does not count yet.
    if (event.time <= at && at - event.time <= window_) {
      return true;
    }
  }
  return false;
}

// Controllers with the same controlCC result get the same group, whichever of them is asked for.
std::set<std::uint8_t> KnobEchoGuard::equivalentCCs(std::uint8_t cc) {
  const std::uint8_t control = enc::controlCC(cc);
  std::set<std::uint8_t> group{control};
  for (const std::uint8_t alternate :
       {enc::playbackLevelAlternateCC, enc::playbackMuteAlternateCC, enc::dimAlternateCC}) {
    if (enc::controlCC(alternate) == control) {
      group.insert(alternate);
    }
  }
  return group;
}

void KnobEchoGuard::prune(double now) {
  // Events exactly `window` old, and events stamped later than `now`, stay.
  std::erase_if(recent_, [&](const Event &event) { return now - event.time > window_; });
  if (recent_.size() > maxEvents) {
    // The front holds the earliest recorded events: with 65 entries, one is dropped.
    recent_.erase(recent_.begin(),
                  recent_.begin() + static_cast<std::ptrdiff_t>(recent_.size() - maxEvents));
  }
}

} // namespace dialgrove
