#pragma once
// Audio devices for tests: the test sets the list (or an error) and says when it changed; list()
// counts its calls so a test can see that a scan ran.

#include "platform/AudioDevices.h"

#include <optional>
#include <utility>

namespace dialgrove::platform::fake {

class AudioDevices final : public platform::AudioDevices {
public:
  runtime::Subscription onChange(std::function<void()> fn) override {
    return changed_.connect(std::move(fn));
  }

  Expected<void, AudioDevicesError> start() override {
    ++startCalls;
    if (startError) {
      return Unexpected(*startError);
    }
    started_ = true;
    return {};
  }

  Expected<std::vector<AudioDevice>, AudioDevicesError> list() override {
    ++listCalls;
    if (listError) {
      return Unexpected(*listError);
    }
    return devices;
  }

  // Replaces the list and reports the change.
  void setDevices(std::vector<AudioDevice> now) {
    devices = std::move(now);
    reportChange();
  }
  // Reports a change of the list (as it stands) once start() has succeeded.
  void reportChange() {
    if (started_) {
      changed_.emit();
    }
  }

  std::vector<AudioDevice> devices;
  std::optional<AudioDevicesError> startError;
  std::optional<AudioDevicesError> listError;
  int startCalls = 0;
  int listCalls = 0;

private:
  bool started_ = false;
  runtime::Signal<> changed_;
};

} // namespace dialgrove::platform::fake
