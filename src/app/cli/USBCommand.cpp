// dialgrove usb: the Scarlett interfaces this computer has attached, as the companion's detector
// sees them (USB first, the audio device list when USB finds none), with the audio device the
// meters would open. One JSON line, or with --watch one more per change as it happens; the
// detector's log lines go to stderr.

#include "app/cli/Cli.h"
#include "app/cli/JSONLines.h"
#include "app/cli/ModelWords.h"
#include "companion/ScarlettUSBDetector.h"
#include "platform/linux/AudioDevices.h"
#include "platform/linux/SystemLog.h"
#include "platform/linux/USBDevices.h"
#include "platform/qt/QtLoop.h"
#include "runtime/Signal.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <memory>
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

JSON usbLine(const ScarlettUSBDetector &detector) {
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
  return out;
}

struct USBOptions {
  bool watch = false;
  std::optional<double> seconds;
};

void runUSB(const USBOptions &options) {
  int argc = 1;
  char name0[10] = "dialgrove";
  char *argv[2] = {name0, nullptr};
  QCoreApplication app(argc, argv);
  platform::qt::QtLoop loop;
  platform::linux::USBDevices usb(loop);
  platform::linux::AudioDevices audio(loop);
  platform::linux::SystemLog log(platform::linux::SystemLog::Options{{}, 2, "dialgrove"});
  ScarlettUSBDetector detector(loop, usb, audio, log);
  if (!options.watch) {
    // A one-shot listing: the detector reads both lists as it starts; what it posted meanwhile
    // runs before the quit, and no hot plug is awaited.
    loop.post([] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    printLine(usbLine(detector));
    return;
  }
  // A line per change, after what the detector posted at its start has run. The detector
  // announces each of its values as it sets it: the line is made once they all are, in a step of
  // its own, so it never shows a list beside the first entry of the list before it.
  std::optional<JSON> shown;
  bool pending = false;
  const auto print = [&] {
    pending = false;
    JSON line = usbLine(detector);
    if (line != shown) {
      printLine(line);
      shown = std::move(line);
    }
  };
  const runtime::Subscription changes = detector.changed.connect([&] {
    if (!pending) {
      pending = true;
      loop.post(print);
    }
  });
  loop.post(print);
  runtime::Timer end;
  if (options.seconds) {
    end = loop.after(*options.seconds, [] { QCoreApplication::quit(); });
  }
  QCoreApplication::exec();
}

} // namespace

void registerUSBCommand(CLI::App &app) {
  CLI::App *usb = app.add_subcommand(
      "usb",
      "The attached Scarlett 4th Gen interfaces (model, USB bus and device number) and their "
      "audio device as JSON");
  auto options = std::make_shared<USBOptions>();
  usb->add_flag("--watch", options->watch,
                "Stay, and print one more line each time the interfaces or their audio device "
                "change");
  usb->add_option("--seconds", options->seconds, "With --watch, stop after this many seconds")
      ->check(CLI::PositiveNumber);
  usb->callback([options] { runUSB(*options); });
}

} // namespace dialgrove::cli
