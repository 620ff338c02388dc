#pragma once
// Read-only capture from an audio device's input, for the input meters.
//
// open() prepares a stream on the input of a device named by its AudioDevices id (on Linux
// "hw:CARD=<card id>"); start() begins delivery. The tap only reads: it shares the device with
// every other program that records it, and a device that another program holds for itself is
// reported as busy, never taken away from it. From then on the callback runs on the audio
// system's real-time thread, once per cycle, with the cycle's buffers: one per stream of the
// device, each with its channel count and its 32-bit float samples, interleaved when a buffer
// has more than one channel. The callback must not block, lock (other than try-lock), allocate,
// log or post to the loop. Destroying the stream stops it and closes the device; once the
// destructor returns the callback is not running and is never called again.
//
// open(), start() and the destructor belong to the loop's thread. Failures are values; a device
// that is missing or has no input is reported apart from one that failed to open.

#include "core/Expected.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace dialgrove::platform {

// One stream's samples of one cycle: sampleCount floats, channelCount per frame.
struct AudioInputBuffer {
  const float *samples = nullptr;
  std::size_t sampleCount = 0;
  unsigned channelCount = 0;
};

using AudioInputCallback = std::function<void(std::span<const AudioInputBuffer> buffers)>;

enum class AudioInputError {
  noInput,     // no such device, or it offers no input channels
  openFailed,  // the device is there but its input could not be opened
  startFailed, // the stream was opened but would not start
  busy,        // another program holds the device for itself
};

inline std::string_view describe(AudioInputError error) {
  switch (error) {
  case AudioInputError::noInput:
    return "the audio device has no input";
  case AudioInputError::openFailed:
    return "the audio input could not be opened";
  case AudioInputError::startFailed:
    return "the audio input could not be started";
  case AudioInputError::busy:
    return "the audio device is in use by another program";
  }
  return "unknown audio input error";
}

// What went wrong and the audio system's own status code (0 when it gave none).
struct AudioInputFailure {
  AudioInputError error = AudioInputError::noInput;
  int status = 0;
};

class AudioInputStream {
public:
  // Stops delivery and closes the device.
  virtual ~AudioInputStream() = default;

  virtual Expected<void, AudioInputFailure> start() = 0;
};

class AudioInput {
public:
  virtual ~AudioInput() = default;

  // Opens the input of `deviceID` for `callback`; nothing is delivered before start().
  virtual Expected<std::unique_ptr<AudioInputStream>, AudioInputFailure>
  open(const std::string &deviceID, AudioInputCallback callback) = 0;
};

} // namespace dialgrove::platform
