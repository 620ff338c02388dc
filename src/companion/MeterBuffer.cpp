#include "companion/MeterBuffer.h"

#include <algorithm>

namespace dialgrove {

void MeterBuffer::reset() {
  const std::lock_guard held(lock_);
  rmsMax_.fill(0);
  peakMax_.fill(0);
}

std::vector<MeterBuffer::Level> MeterBuffer::takeSnapshot(std::size_t count) {
  const std::size_t n = std::min(count, channelSlots);
  std::vector<Level> snapshot;
  snapshot.reserve(n);
  const std::lock_guard held(lock_);
  for (std::size_t i = 0; i < n; ++i) {
    snapshot.push_back(Level{rmsMax_[i], peakMax_[i]});
    rmsMax_[i] = 0;
    peakMax_[i] = 0;
  }
  return snapshot;
}

bool MeterBuffer::raise(std::size_t channel, float rms, float peak) noexcept {
  if (!lock_.try_lock()) {
    return false;
  }
  const bool inRange = channel < channelSlots;
  if (inRange) {
    // NaN never raises a level: a comparison with it is false.
    if (rms > rmsMax_[channel]) {
      rmsMax_[channel] = rms;
    }
    if (peak > peakMax_[channel]) {
      peakMax_[channel] = peak;
    }
  }
  lock_.unlock();
  return inRange;
}

} // namespace dialgrove
