// dialgrove sync: the whole companion headless (FC2 remote link, settings watcher, puck central,
// USB detector, sync coordinator), as a studio machine without a tray runs it. One JSON line per
// thing the knob receives, in order, one per status of the FC2 link, and one per state of the
// attached interfaces and of the virtual MIDI port; with --simulated-puck, JSON lines on standard
// input turn the simulated knob, and with --simulated-interface they unplug and plug the interface.

#include "app/CompanionComponents.h"
#include "app/CompanionServices.h"
#include "app/cli/Cli.h"
#include "app/cli/JSONLines.h"
#include "app/cli/ModelWords.h"
#include "app/cli/PrintingBLECentral.h"
#include "app/cli/SimulatedInterface.h"
#include "app/cli/SyncInput.h"
#include "app/cli/VirtualMIDIJSON.h"
#include "companion/FC2SyncCoordinator.h"
#include "companion/PuckCentral.h"
#include "companion/ScarlettUSBDetector.h"
#include "companion/VirtualMIDIEndpoint.h"
#include "core/Model.h"
#include "platform/BLECentral.h"
#include "platform/fake/SimulatedPuck.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace dialgrove::cli {

namespace {

using JSON = nlohmann::ordered_json;

// The simulated puck's identifier: the same on every run, like a real device's.
constexpr const char *simulatedPuckID = "5A17D00C-0000-4000-8000-5A17D00C0002";
// How often the interrupt flag is looked at.
constexpr double signalCheckSeconds = 0.1;

struct SyncOptions {
  bool simulatedPuck = false;
  std::optional<std::string> dnsSDTool;
  bool assumePaired = false;
  std::optional<std::string> settingsFile;
  std::optional<std::string> simulatedInterface;
  std::optional<std::string> simulatedState;
  std::optional<double> seconds;
};

std::atomic<bool> interrupted{false};

extern "C" void onSyncInterrupt(int) {
  interrupted = true;
}

JSON statusLine(const FC2RemoteClient &client) {
  const FC2SyncStatus &status = client.status.get();
  JSON j;
  j["event"] = "status";
  j["status"] = std::string(name(status.kind()));
  if (!status.text().empty()) {
    j["text"] = status.text();
  }
  if (status.kind() == FC2SyncStatus::Kind::notPaired && client.detail.get()) {
    j["detail"] = *client.detail.get();
  }
  return j;
}

// The attached interfaces as the detector lists them, by the names --simulated-interface takes.
JSON interfaceLine(const ScarlettUSBDetector &detector) {
  JSON models = JSON::array();
  for (const Model model : detector.connectedInterfaces.get()) {
    models.push_back(modelWord(model));
  }
  return JSON{{"event", "interface"}, {"models", std::move(models)}};
}

void runSync(const SyncOptions &options) {
  std::optional<Model> simulatedModel;
  if (options.simulatedInterface) {
    simulatedModel = modelFromShortName(*options.simulatedInterface);
    if (!simulatedModel) {
      fail("sync", "unknown interface model \"" + *options.simulatedInterface + "\" (" +
                       modelWords() + ")");
    }
  }

  int argc = 1;
  char name0[] = "dialgrove";
  char *argv[] = {name0, nullptr};
  QCoreApplication application(argc, argv);
  auto created = app::CompanionServices::create();
  if (!created) {
    fail("sync", created.error());
  }
  app::CompanionServices &services = **created;
  runtime::Loop &loop = services.loop;
  if (!options.settingsFile && !services.paths.home()) {
    fail("sync", "no home folder for Focusrite Control 2's settings (use --settings-file)");
  }

  if (options.simulatedState && !options.simulatedPuck) {
    fail("sync", "--simulated-state needs --simulated-puck");
  }

  // The whole companion as the tray runs it, with every BLE-MIDI write printed as the knob reads
  // it; the input meters write through the same central, so their packets print as "meter".
  app::CompanionComponents::Options componentOptions;
  if (options.simulatedPuck) {
    platform::fake::SimulatedPuck::Options puck;
    puck.identifier = *UUID::parse(simulatedPuckID);
    componentOptions.simulatedPuck = puck;
    componentOptions.simulatedStateFile = options.simulatedState;
  }
  if (simulatedModel) {
    componentOptions.simulatedUSB =
        std::vector<platform::USBDevice>{SimulatedInterface::firstUnit(*simulatedModel)};
  }
  if (options.dnsSDTool) {
    // The FC2 link found as fc2 watch finds it: the tool named is the only one asked.
    componentOptions.discovery.browseTool = *options.dnsSDTool;
    componentOptions.discovery.avahiBrowseTool.clear();
  }
  componentOptions.settingsFile = options.settingsFile;
  componentOptions.assumePaired = options.assumePaired;
  componentOptions.wrapCentral = [](platform::BLECentral &backend) {
    return std::make_unique<PrintingBLECentral>(backend);
  };
  app::CompanionComponents components(services, std::move(componentOptions));
  FC2SyncCoordinator &coordinator = components.fc2Sync();
  ScarlettUSBDetector &detector = components.usbDetector();
  VirtualMIDIEndpoint &midi = components.virtualMIDI();
  std::unique_ptr<SimulatedInterface> simulatedInterface;
  if (simulatedModel) {
    simulatedInterface =
        std::make_unique<SimulatedInterface>(*components.simulatedUSB(), *simulatedModel);
  }

  std::optional<JSON> shownStatus;
  auto statusWatch = coordinator.changed.connect([&] {
    auto line = statusLine(coordinator.remote());
    if (line != shownStatus) {
      printLine(line);
      shownStatus = std::move(line);
    }
  });
  // The first line comes from start(), which sets the status from the paired flag.

  // The interfaces and the MIDI port as they stand, then each change: a user without the tray
  // sees why there is no "Zerin TX" port, or that an unplugged interface is gone.
  auto interfacesWatch =
      printWhenChanged(detector.changed, [&detector] { return interfaceLine(detector); });
  auto midiWatch = printWhenChanged(midi.changed, [&midi] {
    JSON line{{"event", "virtualMIDI"}};
    line.update(virtualMIDIJSON(midi));
    return line;
  });

  SyncInput input(loop, components.simulatedCentral(), components.simulatedPuck(),
                  simulatedInterface.get(), components.puckCentral());
  runtime::ReadWatch stdinWatch = loop.watchReadable(STDIN_FILENO, [&] {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      input.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // The companion runs on without input (as a service does, with stdin closed).
      stdinWatch.stop();
      input.end();
    }
  });

  std::signal(SIGINT, onSyncInterrupt);
  std::signal(SIGTERM, onSyncInterrupt);
  runtime::Timer end;
  if (options.seconds) {
    end = loop.after(*options.seconds, [] { QCoreApplication::quit(); });
  }
  runtime::Timer signalCheck = runtime::every(loop, signalCheckSeconds, [] {
    if (interrupted) {
      QCoreApplication::quit();
    }
  });

  components.start();
  QCoreApplication::exec();

  stdinWatch.stop();
  signalCheck.cancel();
}

} // namespace

void registerSyncCommand(CLI::App &app) {
  auto options = std::make_shared<SyncOptions>();
  CLI::App *sync = app.add_subcommand(
      "sync", "Run the whole companion headless: a JSON line for each thing the knob receives and "
              "for each status of the FC2 link; JSON lines on stdin turn the knob with "
              "--simulated-puck and unplug and plug the interface with --simulated-interface");
  sync->add_flag("--simulated-puck", options->simulatedPuck,
                 "Use the simulated puck instead of Bluetooth");
  sync->add_option("--dns-sd-tool", options->dnsSDTool, "The DNS-SD browse tool to run");
  sync->add_flag("--assume-paired", options->assumePaired,
                 "Connect to FC2 even when the paired flag is not set");
  sync->add_option("--settings-file", options->settingsFile,
                   "The FC2 settings file to watch for channel names");
  sync->add_option("--simulated-interface", options->simulatedInterface,
                   "See one interface of this model (for example 2i2) instead of the USB list; "
                   "stdin can unplug and plug it");
  sync->add_option("--simulated-state", options->simulatedState,
                   "With --simulated-puck: keep the adoption (this computer's and the puck's) in "
                   "this file across runs instead of in memory");
  sync->add_option("--seconds", options->seconds, "Stop after this many seconds")
      ->check(CLI::Range(0.0, 31536000.0));
  sync->callback([options] { runSync(*options); });
}

} // namespace dialgrove::cli
