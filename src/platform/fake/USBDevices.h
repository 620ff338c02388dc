#pragma once
// USB devices for tests: the test says what is attached and plugs or unplugs units; changes reach
// the subscribers at once, on the calling (loop) thread, once start() has succeeded.

#include "platform/USBDevices.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace dialgrove::platform::fake {

class USBDevices final : public platform::USBDevices {
public:
  runtime::Subscription onChange(std::function<void(const USBDeviceChange &)> fn) override {
    return changed_.connect(std::move(fn));
  }

  Expected<std::vector<USBDevice>, USBDevicesError> start() override {
    ++startCalls;
    if (startError) {
      return Unexpected(*startError);
    }
    started_ = true;
    return present;
  }

  USBDeviceEvents events() const override { return eventSource; }

  // Attaches a unit and reports it.
  void plug(const USBDevice &device) {
    present.push_back(device);
    report({USBDeviceChange::Kind::added, {device}});
  }
  // Detaches the unit with this registry id (attached or not) and reports it, with the id alone
  // as a removal carries it.
  void unplug(std::uint64_t registryID) {
    std::erase_if(present, [registryID](const USBDevice &d) { return d.registryID == registryID; });
    report({USBDeviceChange::Kind::removed, {USBDevice{registryID, std::nullopt, std::nullopt}}});
  }
  // Reports any change as it stands, without touching `present`.
  void report(const USBDeviceChange &change) {
    if (started_) {
      changed_.emit(change);
    }
  }

  std::vector<USBDevice> present;
  std::optional<USBDevicesError> startError;
  USBDeviceEvents eventSource = USBDeviceEvents::deviceManager;
  int startCalls = 0;

private:
  bool started_ = false;
  runtime::Signal<const USBDeviceChange &> changed_;
};

} // namespace dialgrove::platform::fake
