// dialgrove usb: the Scarlett interfaces this computer has attached, as the companion's detector
// sees them (USB first, the audio device list when USB finds none), with the audio device the
// meters would open. One JSON line; the detector's log lines go to stderr.

#include "app/cli/Cli.h"
#include "app/cli/ModelWords.h"
#include "companion/ScarlettUSBDetector.h"
#include "platform/linux/AudioDevices.h"
#include "platform/linux/SystemLog.h"
#include "platform/linux/USBDevices.h"
#include "platform/qt/QtLoop.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>

namespace dialgrove::cli {

namespace {

using JSON = nlohmann::ordered_json;

JSON interfaceJSON(Model model, std::optional<std::uint64_t> registryID) {
  JSON j;
  j["model"] = modelWord(model);
  j["displayName"] = displayName(model);
  j["registryID"] = registryID ? JSON(*registryID) : JSON(nullptr);
  j["source"] = registryID ? "usb" : "audio";
  return j;
}

void runUSB() {
  int argc = 1;
  char name0[10] = "dialgrove";
  char *argv[2] = {name0, nullptr};
  QCoreApplication app(argc, argv);
  platform::qt::QtLoop loop;
  platform::linux::USBDevices usb(loop);
  platform::linux::AudioDevices audio(loop);
  platform::linux::SystemLog log(platform::linux::SystemLog::Options{{}, 2, "dialgrove"});
  const ScarlettUSBDetector detector(loop, usb, audio, log);
  // A one-shot listing: the detector reads both lists as it starts; what it posted meanwhile runs
  // before the quit, and no hot plug is awaited.
  loop.post([] { QCoreApplication::quit(); });
  QCoreApplication::exec();

  JSON interfaces = JSON::array();
  if (detector.devicesByRegistryID().empty()) {
    for (Model model : detector.connectedInterfaces.get()) {
      interfaces.push_back(interfaceJSON(model, std::nullopt));
    }
  } else {
    for (const auto &[registryID, model] : detector.devicesByRegistryID()) {
      interfaces.push_back(interfaceJSON(model, registryID));
    }
  }
  JSON out;
  out["interfaces"] = std::move(interfaces);
  const std::optional<Model> connected = detector.connectedInterface.get();
  out["connectedInterface"] = connected ? JSON(modelWord(*connected)) : JSON(nullptr);
  const std::optional<std::string> &audioDevice = detector.connectedAudioDeviceID.get();
  out["connectedAudioDeviceID"] = audioDevice ? JSON(*audioDevice) : JSON(nullptr);
  std::printf("%s\n", out.dump(-1, ' ', false, JSON::error_handler_t::replace).c_str());
}

} // namespace

void registerUSBCommand(CLI::App &app) {
  CLI::App *usb = app.add_subcommand(
      "usb", "The attached Scarlett 4th Gen interfaces (model, registry id) and their audio device "
             "as JSON");
  usb->callback([] { runUSB(); });
}

} // namespace dialgrove::cli
