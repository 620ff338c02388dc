#pragma once
// Which Focusrite Scarlett 4th Gen interfaces are attached, and which audio device is the
// attached interface.
//
// The USB device list is the first source: every attached unit with the Focusrite vendor id and
// a known product id counts, one entry per unit, in registry-id order. Only when USB finds none
// does the audio device list stand in (devices whose manufacturer says Focusrite or whose name
// says Scarlett, with a model in the name). connectedAudioDeviceID always comes from the audio
// list, also when the models came from USB.
//
// Starts watching at construction and runs on the loop's thread; changes of either list are
// handled in a posted step, so a subscriber never runs inside a seam's own callback. Failing seams
// leave their source empty; nothing is reported to other components.

#include "core/Model.h"
#include "platform/AudioDevices.h"
#include "platform/SystemLog.h"
#include "platform/USBDevices.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Published.h"
#include "runtime/Signal.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove {

class ScarlettUSBDetector {
public:
  ScarlettUSBDetector(runtime::Loop &loop, platform::USBDevices &usb, platform::AudioDevices &audio,
                      platform::SystemLog &log);
  ScarlettUSBDetector(const ScarlettUSBDetector &) = delete;
  ScarlettUSBDetector &operator=(const ScarlettUSBDetector &) = delete;

  runtime::Signal<> changed;
  // The first of connectedInterfaces; absent when that list is empty.
  runtime::Published<std::optional<Model>> connectedInterface{changed};
  // One entry per attached unit (two units of one model give that model twice).
  runtime::Published<std::vector<Model>> connectedInterfaces{changed};
  // The first audio device, in the system's order, that the audio scan accepted.
  runtime::Published<std::optional<std::string>> connectedAudioDeviceID{changed};

  // The interfaces found over USB by registry id, for diagnostics.
  const std::map<std::uint64_t, Model> &devicesByRegistryID() const { return devicesByRegistryID_; }

private:
  void startMonitoring();
  void handleDevicesAdded(const std::vector<platform::USBDevice> &devices);
  void handleDevicesRemoved(const std::vector<platform::USBDevice> &devices);
  void publishConnectedModels();
  void startAudioMonitoring();
  void refreshAudioDevices();

  runtime::Loop &loop_;
  platform::USBDevices &usb_;
  platform::AudioDevices &audio_;
  platform::SystemLog &log_;
  std::map<std::uint64_t, Model> devicesByRegistryID_;
  std::vector<Model> audioFallbackModels_;
  bool audioListenerInstalled_ = false;
  runtime::Subscription usbChanges_;
  runtime::Subscription audioChanges_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove
