#pragma once
// The audio devices of this computer, and a notification when their list changes.
//
// Each device has the id an audio tap opens it by, a name and a manufacturer; on Linux these are
// the ALSA card as "hw:CARD=<card id>", the card's name and its long name. list() reads the
// devices afresh each time, in the system's order. onChange callbacks run on the loop's thread
// after start(), once or more for each change of the list; they carry no details, the user lists
// again.

#include "core/Expected.h"
#include "runtime/Signal.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::platform {

struct AudioDevice {
  std::string id;
  std::optional<std::string> name;         // absent when it cannot be read
  std::optional<std::string> manufacturer; // absent when it cannot be read

  friend bool operator==(const AudioDevice &, const AudioDevice &) = default;
};

enum class AudioDevicesError {
  unavailable, // the system has no audio device list (no sound support) or it cannot be watched
  unreadable,  // the list is there but could not be read
};

inline std::string_view describe(AudioDevicesError error) {
  switch (error) {
  case AudioDevicesError::unavailable:
    return "audio devices are unavailable";
  case AudioDevicesError::unreadable:
    return "the audio device list could not be read";
  }
  return "unknown audio devices error";
}

class AudioDevices {
public:
  virtual ~AudioDevices() = default;

  // Calls fn after every change of the device list, once start() succeeded, on the loop's
  // thread, until the Subscription goes.
  virtual runtime::Subscription onChange(std::function<void()> fn) = 0;

  // Begins watching the list; an error when no change will ever be reported.
  virtual Expected<void, AudioDevicesError> start() = 0;

  // The devices present now, in the system's order.
  virtual Expected<std::vector<AudioDevice>, AudioDevicesError> list() = 0;
};

} // namespace dialgrove::platform
