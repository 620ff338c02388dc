#pragma once
// The input levels held between the audio thread and the loop: per channel slot, the highest RMS
// and the highest absolute sample since the last snapshot.
//
// The audio thread only raises levels, through raise(), which takes the lock with try-lock and
// drops the values for that cycle when it is busy: it never waits, allocates or logs. The loop
// thread resets and takes snapshots under the lock normally.

#include <array>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace dialgrove {

class MeterBuffer {
public:
  // The most input channels of any model; channels from here on are never metered.
  static constexpr std::size_t channelSlots = 18;

  struct Level {
    float rms = 0;
    float peak = 0;
    friend bool operator==(const Level &, const Level &) = default;
  };

  // Loop thread: every held level back to 0.
  void reset();
  // Loop thread: the held levels of channels 0 to min(count, 18) - 1, which go back to 0.
  std::vector<Level> takeSnapshot(std::size_t count);

  // Audio thread: raises the held levels of `channel` to rms and peak where they are higher.
  // False when the lock was busy (the values are dropped) or the channel is out of range.
  bool raise(std::size_t channel, float rms, float peak) noexcept;

private:
  std::mutex lock_;
  std::array<float, channelSlots> rmsMax_{};
  std::array<float, channelSlots> peakMax_{};
};

} // namespace dialgrove
