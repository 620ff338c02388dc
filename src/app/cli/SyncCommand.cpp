// dialgrove sync: the whole companion headless (FC2 remote link, settings watcher, puck central,
// USB detector, sync coordinator), as a studio machine without a tray runs it. One JSON line per
// thing the knob receives, in order, one per status of the FC2 link, and one per state of the
// attached interfaces and of the virtual MIDI port; with --simulated-puck, JSON lines on standard
// input turn the simulated knob, and with --simulated-interface they unplug and plug the interface.

#include "app/BluetoothCentral.h"
#include "app/CompanionServices.h"
#include "app/cli/AssumePairedDefaults.h"
#include "app/cli/Cli.h"
#include "app/cli/InputLines.h"
#include "app/cli/JSONLines.h"
#include "app/cli/ModelWords.h"
#include "app/cli/VirtualMIDIJSON.h"
#include "companion/AdoptionStore.h"
#include "companion/FC2SettingsWatcher.h"
#include "companion/FC2SyncCoordinator.h"
#include "companion/PuckCentral.h"
#include "companion/ScarlettInputMeter.h"
#include "companion/ScarlettUSBDetector.h"
#include "companion/VirtualMIDIEndpoint.h"
#include "core/BLEMIDIHostEncoder.h"
#include "core/Hex.h"
#include "core/Model.h"
#include "core/UTF8Text.h"
#include "platform/fake/AudioDevices.h"
#include "platform/fake/BLECentral.h"
#include "platform/fake/SimulatedPuck.h"
#include "platform/fake/USBDevices.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WakeMonitor.h"
#include "platform/linux/AudioDevices.h"
#include "platform/linux/AudioInput.h"
#include "platform/linux/AudioInputPermission.h"
#include "platform/linux/FileWatch.h"
#include "platform/linux/HostInfo.h"
#include "platform/linux/MIDISystem.h"
#include "platform/linux/RunningApplications.h"
#include "platform/linux/USBDevices.h"
#include "platform/linux/WakeMonitor.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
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

namespace dialgrove::cli {

namespace {

namespace Encoder = BLEMIDIHostEncoder;
using JSON = nlohmann::ordered_json;

// The simulated puck's identifier: the same on every run, like a real device's.
constexpr const char *simulatedPuckID = "5A17D00C-0000-4000-8000-5A17D00C0002";
// How long a knob turn waits for the link to be ready before it is reported as not sent.
constexpr double linkWaitSeconds = 10.0;
// How often the interrupt flag is looked at.
constexpr double signalCheckSeconds = 0.1;

struct SyncOptions {
  bool simulatedPuck = false;
  std::optional<std::string> dnsSDTool;
  bool assumePaired = false;
  std::optional<std::string> settingsFile;
  std::optional<std::string> simulatedInterface;
  std::optional<double> seconds;
};

std::atomic<bool> interrupted{false};

extern "C" void onSyncInterrupt(int) {
  interrupted = true;
}

// What one packet written to the knob's BLE-MIDI characteristic tells it, as the knob reads it.
JSON knobPacketLine(std::span<const std::uint8_t> p) {
  const std::size_t n = p.size();
  if (n == 5 && p[0] == 0x80 && p[1] == 0x80 && (p[2] & 0xF0) == 0xB0) {
    JSON j{{"event", "knob"}, {"cc", p[3]}, {"value", p[4]}};
    if ((p[2] & 0x0F) != 0) {
      j["channel"] = (p[2] & 0x0F) + 1;
    }
    return j;
  }
  const auto &prefix = Encoder::sysexPrefix;
  const bool sysex = n >= 11 && p[0] == 0x80 && p[1] == 0x80 &&
                     std::equal(prefix.begin(), prefix.end(), p.begin() + 2) && p[n - 2] == 0x80 &&
                     p[n - 1] == 0xF7;
  if (sysex && p[6] == Encoder::setLabelCommand) {
    const auto kind = Encoder::labelKind(p[7]);
    JSON j{{"event", "label"}};
    j["kind"] = kind ? JSON(std::string(name(*kind))) : JSON(p[7]);
    j["index"] = p[8];
    j["text"] = std::string(p.begin() + 9, p.end() - 2);
    return j;
  }
  if (sysex && p[6] == Encoder::setHostStatusCommand && n == 11) {
    const auto state = Encoder::hostStatusState(p[7]);
    JSON j{{"event", "hostStatus"}};
    j["state"] = state ? JSON(std::string(name(*state))) : JSON(p[7]);
    j["flags"] = p[8];
    return j;
  }
  if (sysex && p[6] == Encoder::setInputMeterCommand && n == 13) {
    return JSON{
        {"event", "meter"}, {"channel", p[7]}, {"level", p[8]}, {"peak", p[9]}, {"flags", p[10]}};
  }
  return JSON{{"event", "packet"}, {"hex", hex(p)}};
}

// The central the puck central runs on, with every BLE-MIDI write printed as the knob reads it
// before it is handed on. Everything else passes through unchanged.
class PrintingBLECentral final : public platform::BLECentral {
public:
  explicit PrintingBLECentral(platform::BLECentral &inner) : inner_(inner) {}

  runtime::Subscription connectDelegate(platform::BLECentralDelegate &delegate) override {
    return inner_.connectDelegate(delegate);
  }
  platform::BLEManagerState state() const override { return inner_.state(); }
  void scanForPeripherals(const UUID &service) override { inner_.scanForPeripherals(service); }
  void stopScan() override { inner_.stopScan(); }
  bool isScanning() const override { return inner_.isScanning(); }
  std::vector<platform::BLEPeripheral>
  retrievePeripherals(std::span<const UUID> identifiers) override {
    return inner_.retrievePeripherals(identifiers);
  }
  void connect(const UUID &peripheral) override { inner_.connect(peripheral); }
  void cancelConnection(const UUID &peripheral) override { inner_.cancelConnection(peripheral); }
  platform::BLEPeripheralState peripheralState(const UUID &peripheral) const override {
    return inner_.peripheralState(peripheral);
  }
  void discoverServices(const UUID &peripheral, std::span<const UUID> services) override {
    inner_.discoverServices(peripheral, services);
  }
  void discoverCharacteristics(const UUID &peripheral, const UUID &service,
                               std::span<const UUID> characteristics) override {
    inner_.discoverCharacteristics(peripheral, service, characteristics);
  }
  void readValue(const UUID &peripheral,
                 const platform::BLECharacteristic &characteristic) override {
    inner_.readValue(peripheral, characteristic);
  }
  void writeValue(const UUID &peripheral, const platform::BLECharacteristic &characteristic,
                  std::span<const std::uint8_t> value, platform::BLEWriteType type) override {
    if (characteristic.uuid == PuckCentral::attributes().bleMIDIDataIO) {
      printLine(knobPacketLine(value));
    }
    inner_.writeValue(peripheral, characteristic, value, type);
  }
  void setNotifyValue(const UUID &peripheral, const platform::BLECharacteristic &characteristic,
                      bool enabled) override {
    inner_.setNotifyValue(peripheral, characteristic, enabled);
  }
  std::optional<std::string> systemMIDISourceName(const UUID &peripheral) const override {
    return inner_.systemMIDISourceName(peripheral);
  }

private:
  platform::BLECentral &inner_;
};

void inputNote(std::size_t lineNumber, const std::string &message) {
  report("sync", "input line " + std::to_string(lineNumber) + ": " + message);
}

// The one USB interface of a --simulated-interface session. Unplugging and plugging go through
// the fake USB devices' change events, so the detector and everything that follows it react as
// they do to a real cable. A plugged unit gets a new registry id, as a real attach does.
class SimulatedInterface {
public:
  // Attaches a unit of `model` before the detector starts, so it is there from the first list.
  SimulatedInterface(platform::fake::USBDevices &usb, Model model) : usb_(usb), model_(model) {
    usb_.present.push_back(attachedUnit(model));
  }

  // Why nothing was done, or nothing when the unit was unplugged.
  std::optional<std::string> unplug() {
    if (!attached_) {
      return "no interface is plugged in";
    }
    usb_.unplug(*attached_);
    attached_.reset();
    return std::nullopt;
  }
  // Plugs a unit of `model`, or of the model unplugged last when absent.
  std::optional<std::string> plug(std::optional<Model> model) {
    if (attached_) {
      return "the " + modelWord(model_) + " is plugged in already (unplug it first)";
    }
    model_ = model.value_or(model_);
    usb_.plug(attachedUnit(model_));
    return std::nullopt;
  }

private:
  // A new unit of `model`, recorded as the attached one.
  platform::USBDevice attachedUnit(Model model) {
    attached_ = nextRegistryID_++;
    return platform::USBDevice{*attached_, focusriteVendorID, usbPID(model)};
  }

  platform::fake::USBDevices &usb_;
  Model model_; // the attached unit's, or the one unplugged last
  std::optional<std::uint64_t> attached_;
  std::uint64_t nextRegistryID_ = 1;
};

// Standard input of a simulated session, taken in order: {"turn":{"cc":28,"value":60}} (optional
// "channel"), {"drop":true} and {"restore":true} with --simulated-puck; {"unplug":true},
// {"plug":true} (the model unplugged last) and {"plug":"4i4"} with --simulated-interface;
// {"wait":SECONDS} with either. A turn waits (up to linkWaitSeconds) for the link to be ready, so a
// script needs no waits of its own.
class SyncInput {
public:
  SyncInput(runtime::Loop &loop, platform::fake::BLECentral *ble,
            platform::fake::SimulatedPuck *puck, SimulatedInterface *interface,
            PuckCentral &central)
      : loop_(loop), ble_(ble), puck_(puck), interface_(interface), central_(central),
        centralChanged_(central.changed.connect([this] { drain(); })) {}

  void feed(std::string_view bytes) {
    lines_.feed(bytes);
    drain();
  }
  void end() {
    lines_.end();
    drain();
  }

private:
  void drain() {
    while (!lines_.empty() && !waiting_.pending()) {
      const auto j = JSON::parse(lines_.front(), nullptr, false);
      const bool isTurn = j.is_object() && j.size() == 1 && j.contains("turn");
      if (isTurn && puck_ && !central_.isMIDILinkReady.get() && !linkGivenUp_) {
        if (!linkDeadline_.pending()) {
          linkDeadline_ = loop_.after(linkWaitSeconds, lifetime_.guard([this] {
            linkGivenUp_ = true;
            drain();
          }));
        }
        return;
      }
      linkDeadline_.cancel();
      linkGivenUp_ = false;
      lines_.pop_front();
      ++lineNumber_;
      apply(j);
    }
  }

  void apply(const nlohmann::json &j) {
    if (j.is_discarded() || !j.is_object() || j.size() != 1) {
      inputNote(lineNumber_, "not a JSON object with one command");
      return;
    }
    const std::string key = j.begin().key();
    const nlohmann::json &value = j.begin().value();
    const bool knobCommand = key == "turn" || key == "drop" || key == "restore";
    if (key == "wait") {
      if (value.is_number() && value.get<double>() >= 0 && value.get<double>() <= 3600) {
        waiting_ = loop_.after(value.get<double>(), lifetime_.guard([this] { drain(); }));
      } else {
        inputNote(lineNumber_, "\"wait\" takes seconds from 0 to 3600");
      }
    } else if (key == "unplug" || key == "plug") {
      plugOrUnplug(key == "plug", value);
    } else if (knobCommand && !puck_) {
      inputNote(lineNumber_, "the knob can only be driven with --simulated-puck");
    } else if (key == "turn" && value.is_object()) {
      turn(value);
    } else if (key == "drop" && value == true) {
      ble_->setInRange(puck_->identifier(), false);
    } else if (key == "restore" && value == true) {
      ble_->setInRange(puck_->identifier(), true);
    } else {
      inputNote(lineNumber_, "unknown command \"" + key + "\"");
    }
  }

  void plugOrUnplug(bool plug, const nlohmann::json &value) {
    if (!interface_) {
      inputNote(lineNumber_, "the interface can only be " +
                                 std::string(plug ? "plugged" : "unplugged") +
                                 " with --simulated-interface (this session watches the real USB "
                                 "devices)");
      return;
    }
    std::optional<std::string> refused;
    if (!plug) {
      if (value != true) {
        inputNote(lineNumber_, "\"unplug\" takes true");
        return;
      }
      refused = interface_->unplug();
    } else if (value == true) {
      refused = interface_->plug(std::nullopt);
    } else if (value.is_string()) {
      const auto model = modelFromShortName(value.get<std::string>());
      if (!model) {
        inputNote(lineNumber_, "unknown interface model \"" + value.get<std::string>() + "\" (" +
                                   modelWords() + ")");
        return;
      }
      refused = interface_->plug(*model);
    } else {
      inputNote(lineNumber_, "\"plug\" takes true (the interface unplugged last) or a model (" +
                                 modelWords() + ")");
      return;
    }
    if (refused) {
      inputNote(lineNumber_,
                "not " + std::string(plug ? "plugged" : "unplugged") + ": " + *refused);
    }
  }

  void turn(const nlohmann::json &value) {
    auto field = [&](const char *name, int max) -> std::optional<std::uint8_t> {
      if (!value.contains(name) || !value[name].is_number_integer() ||
          value[name].get<long long>() < 0 || value[name].get<long long>() > max) {
        return std::nullopt;
      }
      return static_cast<std::uint8_t>(value[name].get<long long>());
    };
    const auto cc = field("cc", 127);
    const auto val = field("value", 127);
    const auto channel = value.contains("channel") ? field("channel", 16) : std::uint8_t{1};
    if (!cc || !val || !channel || *channel == 0) {
      inputNote(lineNumber_, "\"turn\" needs \"cc\" and \"value\" from 0 to 127 (and a "
                             "\"channel\" from 1 to 16)");
      return;
    }
    if (!puck_->turn(*cc, *val, *channel)) {
      inputNote(lineNumber_, "knob turn not sent: the puck is not connected");
    }
  }

  runtime::Loop &loop_;
  platform::fake::BLECentral *ble_;
  platform::fake::SimulatedPuck *puck_;
  SimulatedInterface *interface_;
  PuckCentral &central_;
  InputLines lines_;
  std::size_t lineNumber_ = 0;
  bool linkGivenUp_ = false;
  runtime::Timer linkDeadline_;
  runtime::Timer waiting_;
  runtime::Subscription centralChanged_;
  runtime::LifetimeToken lifetime_;
};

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
  platform::SystemLog &log = *services.systemLog;

  std::optional<std::filesystem::path> settingsFile;
  if (options.settingsFile) {
    settingsFile = *options.settingsFile;
  } else if (const auto home = services.paths.home()) {
    settingsFile = FC2SettingsWatcher::defaultPath(*home);
  } else {
    fail("sync", "no home folder for Focusrite Control 2's settings (use --settings-file)");
  }

  // The interface: the real USB and audio lists, or one unit of the given model.
  std::unique_ptr<platform::USBDevices> usb;
  std::unique_ptr<platform::AudioDevices> audio;
  std::unique_ptr<SimulatedInterface> simulatedInterface;
  if (simulatedModel) {
    auto fakeUSB = std::make_unique<platform::fake::USBDevices>();
    simulatedInterface = std::make_unique<SimulatedInterface>(*fakeUSB, *simulatedModel);
    usb = std::move(fakeUSB);
    audio = std::make_unique<platform::fake::AudioDevices>();
  } else {
    usb = std::make_unique<platform::linux::USBDevices>(loop);
    audio = std::make_unique<platform::linux::AudioDevices>(loop);
  }
  ScarlettUSBDetector detector(loop, *usb, *audio, log);

  // The puck: a simulated session keeps its adoption in memory and has no sleep to wake from.
  platform::linux::HostInfo host;
  platform::fake::UserDefaults memoryDefaults;
  AdoptionStore store(options.simulatedPuck ? static_cast<platform::UserDefaults &>(memoryDefaults)
                                            : services.defaults,
                      host, &log);
  std::unique_ptr<platform::WakeMonitor> wake;
  if (options.simulatedPuck) {
    wake = std::make_unique<platform::fake::WakeMonitor>();
  } else {
    auto logind = std::make_unique<platform::linux::WakeMonitor>(loop);
    if (logind->error()) {
      log.warning("Tessalumen BLE: wake-ups are not watched: " + *logind->error());
    }
    wake = std::move(logind);
  }
  platform::linux::MIDISystem midiSystem(loop);
  VirtualMIDIEndpoint midi(loop, store, midiSystem, log);

  std::unique_ptr<platform::fake::SimulatedPuck> puck;
  std::unique_ptr<platform::fake::BLECentral> fakeBLE;
  std::unique_ptr<platform::BLECentral> realBLE;
  platform::BLECentral *bleBackend = nullptr;
  if (options.simulatedPuck) {
    platform::fake::SimulatedPuck::Options puckOptions;
    puckOptions.identifier = *UUID::parse(simulatedPuckID);
    puck = std::make_unique<platform::fake::SimulatedPuck>(loop, puckOptions);
    fakeBLE = std::make_unique<platform::fake::BLECentral>(loop);
    fakeBLE->add(*puck);
    bleBackend = fakeBLE.get();
  } else {
    realBLE = app::makeBluetoothCentral(loop);
    bleBackend = realBLE.get();
  }
  PrintingBLECentral ble(*bleBackend);

  // The FC2 link, found as fc2 watch finds it.
  FC2Discovery::Settings discovery;
  if (options.dnsSDTool) {
    discovery.browseTool = *options.dnsSDTool;
    discovery.avahiBrowseTool.clear();
  }
  std::optional<AssumePairedDefaults> assumed;
  if (options.assumePaired) {
    assumed.emplace(services.defaults);
  }
  platform::linux::RunningApplications applications;
  platform::linux::FileWatch files(loop);
  // Declared after what its jobs use (the file watch, the process list): it goes first and waits
  // for a job that is running.
  runtime::ThreadRunner work{2};

  auto central = std::make_unique<PuckCentral>(loop, ble, store, midi, *wake, log, detector);
  auto watcher = std::make_unique<FC2SettingsWatcher>(loop, files, work, *settingsFile);
  auto coordinator = std::make_unique<FC2SyncCoordinator>(
      loop, services.makeRemoteClient(discovery, assumed ? &*assumed : nullptr), std::move(watcher),
      *central, detector, FC2Discovery(services.processes, discovery), work, applications,
      assumed ? static_cast<platform::UserDefaults &>(*assumed) : services.defaults, log);
  // The input meters tap the detector's audio device and write through the central, so their
  // packets print as "meter" lines like everything else; declared after both, it goes first.
  platform::linux::AudioInput audioInput;
  platform::linux::AudioInputPermission audioPermission;
  auto meter = std::make_unique<ScarlettInputMeter>(loop, detector, *central, audioInput,
                                                    audioPermission, log);

  std::optional<JSON> shownStatus;
  auto statusWatch = coordinator->changed.connect([&] {
    auto line = statusLine(coordinator->remote());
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

  SyncInput input(loop, fakeBLE.get(), puck.get(), simulatedInterface.get(), *central);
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

  coordinator->start();
  meter->start();
  QCoreApplication::exec();

  stdinWatch.stop();
  signalCheck.cancel();
  meter.reset();
  coordinator.reset();
  // The central goes before its Bluetooth backend and the simulated puck.
  central.reset();
  if (fakeBLE) {
    fakeBLE->remove(puck->identifier());
  }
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
  sync->add_option("--seconds", options->seconds, "Stop after this many seconds")
      ->check(CLI::Range(0.0, 31536000.0));
  sync->callback([options] { runSync(*options); });
}

} // namespace dialgrove::cli
