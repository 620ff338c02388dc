#include "core/KnobEchoGuard.h"

#include "core/BLEMIDIHostEncoder.h"

#include <algorithm>

namespace dialgrove {

namespace enc = BLEMIDIHostEncoder;

KnobEchoGuard::KnobEchoGuard(double window) : window_(window) {}

void KnobEchoGuard::recordKnobCC(std::uint8_t channel, std::uint8_t cc, std::uint8_t value,
                                 double at) {
  recent_.push_back(Event{channel, cc, value, at});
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

std::set<std::uint8_t> KnobEchoGuard::equivalentCCs(std::uint8_t cc) {
  switch (cc) {
  case enc::playbackLevelCC:
  case 29:
    return {enc::playbackLevelCC, 29};
  case enc::playbackMuteCC:
  case 50:
    return {enc::playbackMuteCC, 50};
  case 81:
  case enc::dimCC:
    return {81, enc::dimCC};
  default:
    return {cc};
  }
}

void KnobEchoGuard::prune(double now) {
  // Events exactly `window` old, and events stamped later than `now`, stay.
  std::erase_if(recent_, [&](const Event &event) { return now - event.time > window_; });
  if (recent_.size() > maxEvents) {
    recent_.erase(recent_.begin(),
                  recent_.begin() + static_cast<std::ptrdiff_t>(recent_.size() - maxEvents));
  }
}

} // namespace dialgrove
