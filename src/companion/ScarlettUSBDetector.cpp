/*
 * Finds the attached Scarlett interfaces from two sources, USB devices and audio devices. Events
 * of either are posted to the loop; USB events first update the map of known devices, then both
 * kinds re-read the audio list and publish the models. The map decides the models whenever it has
 * an entry, with the audio names as the fallback; the audio device id comes from the audio list
 * alone.
 */
#include "companion/ScarlettUSBDetector.h"

#include "core/UTF8Text.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace dialgrove {

namespace {

// Folds ASCII letters only. An absent manufacturer arrives as empty text and matches neither word.
bool containsIgnoringCase(std::string_view text, std::string_view word) {
  return UTF8Text::asciiLowercased(text).find(UTF8Text::asciiLowercased(word)) != std::string::npos;
}

std::string detectedLine(Model model, std::uint16_t productID) {
  char pid[8];
  // Four hex digits at most plus the terminator take 5 of the 8 bytes; 0x12 prints as 0012.
  std::snprintf(pid, sizeof pid, "%04x", static_cast<unsigned>(productID));
  return "Tessalumen USB: detected " + displayName(model) + " (vid=0x1235 pid=0x" + pid + ")";
}

} // namespace

ScarlettUSBDetector::ScarlettUSBDetector(runtime::Loop &loop, platform::USBDevices &usb,
                                         platform::AudioDevices &audio, platform::SystemLog &log)
    : loop_(loop), usb_(usb), audio_(audio), log_(log) {
  startMonitoring();
  startAudioMonitoring();
  // Updates the audio device id once more; the model lists were published by the first pass.
  refreshAudioDevices();
}

void ScarlettUSBDetector::startMonitoring() {
  // Changes are handled in a step of their own, after the seam's callback has returned.
  usbChanges_ = usb_.onChange([this](const platform::USBDeviceChange &change) {
    loop_.post(lifetime_.guard([this, change] {
      switch (change.kind) {
      case platform::USBDeviceChange::Kind::added:
        handleDevicesAdded(change.devices);
        return;
      case platform::USBDeviceChange::Kind::removed:
        handleDevicesRemoved(change.devices);
        return;
      }
    }));
  });
  auto present = usb_.start();
  // Without USB monitoring the map stays empty, so published models come from the audio names.
  if (!present) {
    usbChanges_.disconnect();
    log_.warning("Tessalumen USB: device monitoring unavailable (" +
                 std::string(describe(present.error())) + ")");
    return;
  }
  if (usb_.events() == platform::USBDeviceEvents::kernel) {
    log_.log("Tessalumen USB: following the kernel's device events (the device manager is not "
             "running)");
  }
  handleDevicesAdded(*present);
  handleDevicesRemoved({});
}

// Entries are keyed by registry id, so a device reported twice, at start and again as an event,
// takes one entry.
void ScarlettUSBDetector::handleDevicesAdded(const std::vector<platform::USBDevice> &devices) {
  for (const platform::USBDevice &device : devices) {
    if (device.vendorID != focusriteVendorID || !device.productID) {
      continue;
    }
    const std::optional<Model> model = modelFromUSBPID(*device.productID);
    if (!model) {
      continue; // a Focusrite device of another kind
    }
    devicesByRegistryID_[device.registryID] = *model;
    log_.log(detectedLine(*model, *device.productID));
  }
  // The audio list is re-read first because publishing may fall back on the models it stores.
  refreshAudioDevices();
  publishConnectedModels();
}

// Looks devices up by registry id alone, so a removal needs no product id, and devices that were
// never entered are skipped.
void ScarlettUSBDetector::handleDevicesRemoved(const std::vector<platform::USBDevice> &devices) {
  for (const platform::USBDevice &device : devices) {
    const auto found = devicesByRegistryID_.find(device.registryID);
    if (found == devicesByRegistryID_.end()) {
      continue;
    }
    const Model model = found->second;
    devicesByRegistryID_.erase(found);
    log_.log("Tessalumen USB: removed " + displayName(model));
  }
  refreshAudioDevices();
  publishConnectedModels();
}

void ScarlettUSBDetector::publishConnectedModels() {
  std::vector<Model> models; // the map is ordered by registry id already
  models.reserve(devicesByRegistryID_.size());
  for (const auto &[registryID, model] : devicesByRegistryID_) {
    models.push_back(model);
  }
  // The USB list, when there is one, wins entirely: the two sources are never merged.
  if (models.empty()) {
    models = audioFallbackModels_;
  }
  // Taken before the list is moved away; stays absent when neither source has a model.
  std::optional<Model> first{};
  if (!models.empty()) {
    first.emplace(models.front());
  }
  connectedInterfaces = std::move(models);
  connectedInterface = first;
}

void ScarlettUSBDetector::startAudioMonitoring() {
  if (audioListenerInstalled_) {
    return;
  }
  // Subscribed before the start, so no change after it is missed; a failed start drops the
  // subscription and leaves the flag unset.
  audioChanges_ = audio_.onChange([this] {
    loop_.post(lifetime_.guard([this] {
      refreshAudioDevices();
      publishConnectedModels();
    }));
  });
  const auto started = audio_.start();
  if (!started) {
    audioChanges_.disconnect();
    log_.warning("Tessalumen USB: audio device notifications unavailable (" +
                 std::string(describe(started.error())) + ")");
    return;
  }
  audioListenerInstalled_ = true;
}

// A device needs a name, a match on manufacturer or name, and a model read from that name. The
// first that passes gives the id; a failed listing leaves both results empty. The id is published
// here, the models only by publishConnectedModels.
void ScarlettUSBDetector::refreshAudioDevices() {
  std::vector<Model> models;
  std::optional<std::string> chosen;
  if (auto devices = audio_.list()) {
    for (const platform::AudioDevice &device : *devices) {
      if (!device.name) {
        continue;
      }
      const std::string_view manufacturer =
          device.manufacturer ? std::string_view(*device.manufacturer) : std::string_view();
      if (!containsIgnoringCase(manufacturer, "Focusrite") &&
          !containsIgnoringCase(*device.name, "Scarlett")) {
        continue;
      }
      const std::optional<Model> model = modelFromDeviceName(*device.name);
      if (!model) {
        continue;
      }
      models.push_back(*model);
      if (!chosen) {
        chosen = device.id;
      }
    }
  }
  audioFallbackModels_ = std::move(models);
  connectedAudioDeviceID = std::move(chosen);
}

} // namespace dialgrove
