// dialgrove puck watch and the puck's commands: the puck central headless, over the real
// Bluetooth backend or the simulated puck, one JSON line per thing that happens.

#include "app/BluetoothCentral.h"
#include "app/cli/Arguments.h"
#include "app/cli/Cli.h"
#include "app/cli/InputLines.h"
#include "app/cli/JSONLines.h"
#include "app/cli/MIDIMessageJSON.h"
#include "app/cli/VirtualMIDIJSON.h"
#include "companion/AdoptionStore.h"
#include "companion/PuckCentral.h"
#include "companion/ScarlettUSBDetector.h"
#include "companion/VirtualMIDIEndpoint.h"
#include "core/Hex.h"
#include "core/UTF8Text.h"
#include "platform/fake/AudioDevices.h"
#include "platform/fake/BLECentral.h"
#include "platform/fake/SimulatedPuck.h"
#include "platform/fake/USBDevices.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WakeMonitor.h"
#include "platform/linux/AudioDevices.h"
#include "platform/linux/HostInfo.h"
#include "platform/linux/MIDISystem.h"
#include "platform/linux/StandardPaths.h"
#include "platform/linux/USBDevices.h"
#include "platform/linux/UserDefaults.h"
#include "platform/linux/WakeMonitor.h"
#include "platform/qt/QtLoop.h"
#include "runtime/Lifetime.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace dialgrove::cli {

namespace {

// The simulated puck's identifier: the same on every run, like a real device's.
constexpr const char *simulatedPuckID = "5A17D00C-0000-4000-8000-5A17D00C0001";
// Without --seconds, a simulated session ends this long after its input does.
constexpr double endAfterInputSeconds = 1.0;
// How long a knob turn, a packet or the update-mode command waits for the link to be ready.
constexpr double linkWaitSeconds = 10.0;

struct WatchOptions {
  bool simulated = false;
  std::optional<double> seconds;
};

void printMessages(const MIDIMessageList &messages) {
  for (const MIDIMessage &m : messages) {
    printLine({{"midi", midiMessageJSON(m)}});
  }
}

// The system log of the session: printed as lines of their own.
class PrintingSystemLog final : public platform::SystemLog {
public:
  void log(std::string_view line) override { printLine({{"log", std::string(line)}}); }
};

// A line that is skipped is reported and the session goes on.
void inputNote(std::size_t lineNumber, const std::string &message) {
  report("puck watch", "input line " + std::to_string(lineNumber) + ": " + message);
}

// One simulated session's input: JSON lines that turn the knob, send raw packets, drop and
// restore the link. Lines are taken in order; {"wait":S} holds the following ones for S seconds,
// {"waitFor":"linkReady"} (or a connection state) until that has happened.
class SimulatedInput {
public:
  SimulatedInput(runtime::Loop &loop, platform::fake::BLECentral &ble,
                 platform::fake::SimulatedPuck &puck, AdoptionStore &store, PuckCentral &central,
                 platform::fake::USBDevices &usb, std::function<void()> onEnd)
      : loop_(loop), ble_(ble), puck_(puck), store_(store), central_(central), usb_(usb),
        onEnd_(std::move(onEnd)),
        centralChanged_(central.changed.connect([this] { checkAwaited(); })) {}

  void feed(std::string_view bytes) {
    lines_.feed(bytes);
    drain();
  }
  void end() {
    lines_.end();
    ended_ = true;
    drain();
  }

private:
  // One line per loop turn, so that what a line caused (a notification, a disconnect) is
  // delivered before the next line acts.
  void drain() {
    if (waiting_.pending() || awaited_ || lineScheduled_) {
      return;
    }
    if (!lines_.empty()) {
      if (needsLink(lines_.front()) && !central_.isMIDILinkReady.get() && !linkGivenUp_) {
        holdForLink();
        return;
      }
      linkGivenUp_ = false;
      linkDeadline_.cancel();
      std::string line = std::move(lines_.front());
      lines_.pop_front();
      ++lineNumber_;
      apply(line);
      lineScheduled_ = true;
      loop_.post(lifetime_.guard([this] {
        lineScheduled_ = false;
        drain();
      }));
      return;
    }
    if (ended_ && onEnd_) {
      auto onEnd = std::move(onEnd_);
      onEnd_ = nullptr;
      onEnd();
    }
  }

  // Knob turns, packets and the update-mode command act over the link: they wait until it is
  // ready (a script does not have to), but not for ever.
  static bool needsLink(const std::string &text) {
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || j.size() != 1) {
      return false;
    }
    const std::string key = j.begin().key();
    return key == "turn" || key == "packet" || key == "ota" ||
           (key == "adopt" && j.begin().value().is_string());
  }
  void holdForLink() {
    awaited_ = "linkReady";
    if (!linkDeadline_.pending()) {
      linkDeadline_ = loop_.after(linkWaitSeconds, lifetime_.guard([this] {
        awaited_.reset();
        linkGivenUp_ = true; // the line runs now and reports that it could not be sent
        drain();
      }));
    }
  }

  void apply(const std::string &text) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) {
      return;
    }
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || j.size() != 1) {
      inputNote(lineNumber_, "not a JSON object with one command");
      return;
    }
    const std::string key = j.begin().key();
    const nlohmann::json &value = j.begin().value();
    if (key == "turn" && value.is_object()) {
      turn(value);
    } else if (key == "packet" && value.is_string()) {
      const auto bytes = parseHexArgument(value.get<std::string>());
      if (!bytes) {
        inputNote(lineNumber_, "\"packet\" must be hex text");
      } else if (!puck_.sendPacket(bytes.value())) {
        inputNote(lineNumber_, "packet not sent: the puck is not connected");
      }
    } else if (key == "drop" && value == true) {
      ble_.setInRange(puck_.identifier(), false);
    } else if (key == "restore" && value == true) {
      if (puck_.updateMode()) {
        puck_.leaveUpdateMode();
      } else {
        ble_.setInRange(puck_.identifier(), true);
      }
    } else if (key == "adopt" && value == true) {
      store_.saveAdoption(puck_.identifier());
    } else if (key == "adopt" && value.is_string()) {
      // The adoption command itself, as the popover sends it.
      if (const auto model = modelFromShortName(value.get<std::string>())) {
        central_.adoptConnectedPuck(*model);
      } else {
        inputNote(lineNumber_, "unknown model \"" + value.get<std::string>() + "\"");
      }
    } else if (key == "ota" && (value == true || value.is_object())) {
      std::optional<std::string> ssid, pass;
      if (value.is_object()) {
        if (value.contains("ssid") && value["ssid"].is_string()) {
          ssid = value["ssid"].get<std::string>();
        }
        if (value.contains("pass") && value["pass"].is_string()) {
          pass = value["pass"].get<std::string>();
        }
      }
      central_.enterOTAMode(ssid, pass);
    } else if ((key == "attach" || key == "detach") && value.is_string()) {
      attachOrDetach(key == "attach", value.get<std::string>());
    } else if (key == "waitFor" && value.is_string() && isAwaitable(value.get<std::string>())) {
      awaited_ = value.get<std::string>();
      checkAwaited();
    } else if (key == "wait" && value.is_number() && value.get<double>() >= 0 &&
               value.get<double>() <= 3600) {
      waiting_ = loop_.after(value.get<double>(), [this] { drain(); });
    } else {
      inputNote(lineNumber_, "unknown command \"" + key + "\"");
    }
  }

  // {"waitFor":"linkReady"} or a connection state's name holds the following lines until then.
  static bool isAwaitable(const std::string &what) {
    static const char *const names[] = {"linkReady",  "scanning",  "reconnecting",
                                        "connecting", "connected", "otaModeRequested"};
    return std::find(std::begin(names), std::end(names), what) != std::end(names);
  }
  bool awaitedHasHappened() const {
    if (*awaited_ == "linkReady") {
      return central_.isMIDILinkReady.get();
    }
    return name(central_.connectionState->kind) == *awaited_;
  }
  void checkAwaited() {
    if (awaited_ && awaitedHasHappened()) {
      awaited_.reset();
      loop_.post(lifetime_.guard([this] { drain(); }));
    }
  }

  // {"attach":"18i20"} plugs in a unit of that model, {"detach":"18i20"} unplugs the first one.
  void attachOrDetach(bool attach, const std::string &modelName) {
    const auto model = modelFromShortName(modelName);
    if (!model) {
      inputNote(lineNumber_, "unknown model \"" + modelName + "\"");
      return;
    }
    const std::uint16_t pid = usbPID(*model);
    if (attach) {
      usb_.plug({nextRegistryID_++, focusriteVendorID, pid});
      return;
    }
    const auto unit =
        std::find_if(usb_.present.begin(), usb_.present.end(),
                     [pid](const platform::USBDevice &d) { return d.productID == pid; });
    if (unit == usb_.present.end()) {
      inputNote(lineNumber_, "no " + modelName + " is attached");
      return;
    }
    usb_.unplug(unit->registryID);
  }

  void turn(const nlohmann::json &value) {
    auto field = [&](const char *name, int max, int fallback) -> std::optional<int> {
      if (!value.contains(name)) {
        return fallback;
      }
      const auto &v = value[name];
      if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > max) {
        inputNote(lineNumber_, std::string("\"") + name + "\" must be a number from 0 to " +
                                   std::to_string(max));
        return std::nullopt;
      }
      return static_cast<int>(v.get<long long>());
    };
    const auto cc = field("cc", 127, -1);
    const auto val = field("value", 127, -1);
    const auto channel = field("channel", 16, 1);
    if (!cc || !val || !channel) {
      return;
    }
    if (*cc < 0 || *val < 0 || *channel < 1) {
      inputNote(lineNumber_, "\"turn\" needs \"cc\" and \"value\" (and a channel from 1 to 16)");
      return;
    }
    if (!puck_.turn(static_cast<std::uint8_t>(*cc), static_cast<std::uint8_t>(*val),
                    static_cast<std::uint8_t>(*channel))) {
      inputNote(lineNumber_, "knob turn not sent: the puck is not connected");
    }
  }

  runtime::Loop &loop_;
  platform::fake::BLECentral &ble_;
  platform::fake::SimulatedPuck &puck_;
  AdoptionStore &store_;
  PuckCentral &central_;
  platform::fake::USBDevices &usb_;
  std::uint64_t nextRegistryID_ = 1;
  std::function<void()> onEnd_;
  InputLines lines_;
  std::size_t lineNumber_ = 0;
  bool ended_ = false;
  bool lineScheduled_ = false;
  bool linkGivenUp_ = false;
  runtime::Timer linkDeadline_;
  std::optional<std::string> awaited_;
  runtime::Timer waiting_;
  runtime::Subscription centralChanged_;
  runtime::LifetimeToken lifetime_;
};

nlohmann::ordered_json stateLine(const PuckCentral &central) {
  const PuckConnectionState &state = central.connectionState.get();
  nlohmann::ordered_json line;
  line["state"] = std::string(name(state.kind));
  if (state.is(PuckConnectionState::Kind::bluetoothUnavailable)) {
    line["text"] = state.text;
  }
  const auto &peripheralName = central.connectedPeripheralName.get();
  const auto &id = central.connectedPeripheralID.get();
  line["name"] = peripheralName ? nlohmann::ordered_json(*peripheralName) : nullptr;
  line["id"] = id ? nlohmann::ordered_json(id->uuidString()) : nullptr;
  return line;
}

// Everything a session of the central needs, over Bluetooth or the simulated puck. A simulated
// session keeps its adoption in memory (it must not change the user's) and sees the interfaces
// given with --attached instead of the machine's.
class PuckSession {
public:
  struct Options {
    bool simulated = false;
    std::optional<Model> attached;
    // The simulated puck's behaviour.
    std::optional<std::string> writeError;
    std::optional<std::string> wifiJoinFailure;
    bool wifiConfigWriteWithResponse = true;
  };

  PuckSession(platform::qt::QtLoop &loop, const std::string &command, const Options &options)
      : loop_(loop) {
    if (options.simulated) {
      wake_ = std::make_unique<platform::fake::WakeMonitor>(); // no sleep to wake from
    } else {
      auto logind = std::make_unique<platform::linux::WakeMonitor>(loop);
      if (logind->error()) {
        log.log("Tessalumen BLE: wake-ups are not watched: " + *logind->error());
      }
      wake_ = std::move(logind);
    }
    if (options.simulated) {
      defaults_ = std::make_unique<platform::fake::UserDefaults>();
    } else {
      platform::linux::StandardPaths paths;
      const auto file = platform::linux::UserDefaults::standardFile(paths);
      if (!file) {
        fail(command, "no folder for the user defaults");
      }
      defaults_ = std::make_unique<platform::linux::UserDefaults>(*file);
    }
    store = std::make_unique<AdoptionStore>(*defaults_, host_, &log);
    // The virtual source is real in both modes, so other applications hear the simulated knob.
    midiSystem_ = std::make_unique<platform::linux::MIDISystem>(loop);
    midi = std::make_unique<VirtualMIDIEndpoint>(loop, *store, *midiSystem_, log);

    if (options.simulated) {
      auto usb = std::make_unique<platform::fake::USBDevices>();
      if (options.attached) {
        usb->present.push_back({1, focusriteVendorID,
                                static_cast<std::uint16_t>(dialgrove::usbPID(*options.attached))});
      }
      fakeUSB = usb.get();
      usb_ = std::move(usb);
      audio_ = std::make_unique<platform::fake::AudioDevices>();
    } else {
      usb_ = std::make_unique<platform::linux::USBDevices>(loop);
      audio_ = std::make_unique<platform::linux::AudioDevices>(loop);
    }
    detector = std::make_unique<ScarlettUSBDetector>(loop, *usb_, *audio_, log);

    platform::BLECentral *ble = nullptr;
    if (options.simulated) {
      platform::fake::SimulatedPuck::Options puckOptions;
      puckOptions.identifier = *UUID::parse(simulatedPuckID);
      puckOptions.availableFirmware = "0.5.0";
      puckOptions.wifiJoinFailure = options.wifiJoinFailure;
      puckOptions.wifiConfigWriteWithResponse = options.wifiConfigWriteWithResponse;
      puck = std::make_unique<platform::fake::SimulatedPuck>(loop, puckOptions);
      if (options.writeError) {
        const auto &a = platform::fake::SimulatedPuck::attributes();
        for (const UUID &c : {a.controlProvision, a.wifiConfig, a.otaConfig}) {
          puck->setWriteError(c, platform::BLEError{*options.writeError});
        }
      }
      fakeBLE = std::make_unique<platform::fake::BLECentral>(loop);
      fakeBLE->add(*puck);
      ble = fakeBLE.get();
    } else {
      realBLE_ = app::makeBluetoothCentral(loop);
      ble = realBLE_.get();
    }
    central = std::make_unique<PuckCentral>(loop, *ble, *store, *midi, *wake_, log, *detector);
  }
  PuckSession(const PuckSession &) = delete;
  PuckSession &operator=(const PuckSession &) = delete;

  ~PuckSession() {
    // The central goes first: it stops the Bluetooth events before the rest is torn down.
    central.reset();
    if (fakeBLE) {
      fakeBLE->remove(puck->identifier());
    }
  }

  // Every system log line of the session, printed when `printing` is on.
  class Log final : public platform::SystemLog {
  public:
    void log(std::string_view line) override {
      if (printing) {
        printLine({{"log", std::string(line)}});
      }
    }
    bool printing = true;
  };

  Log log;
  std::unique_ptr<AdoptionStore> store;
  std::unique_ptr<VirtualMIDIEndpoint> midi;
  platform::fake::USBDevices *fakeUSB = nullptr;
  std::unique_ptr<ScarlettUSBDetector> detector;
  std::unique_ptr<platform::fake::SimulatedPuck> puck;
  std::unique_ptr<platform::fake::BLECentral> fakeBLE;
  std::unique_ptr<PuckCentral> central;

private:
  platform::qt::QtLoop &loop_;
  platform::linux::HostInfo host_;
  std::unique_ptr<platform::WakeMonitor> wake_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::unique_ptr<platform::linux::MIDISystem> midiSystem_;
  std::unique_ptr<platform::USBDevices> usb_;
  std::unique_ptr<platform::AudioDevices> audio_;
  std::unique_ptr<platform::BLECentral> realBLE_;
};

void runWatch(const WatchOptions &options) {
  int argc = 1;
  char name[] = "dialgrove";
  char *argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  platform::qt::QtLoop loop;

  PuckSession::Options sessionOptions;
  sessionOptions.simulated = options.simulated;
  PuckSession session(loop, "puck watch", sessionOptions);
  VirtualMIDIEndpoint &midi = *session.midi;
  auto midiSub = printWhenChanged(midi.changed, [&midi] {
    return nlohmann::ordered_json{{"virtualMIDI", virtualMIDIJSON(midi)}};
  });

  PuckCentral &central = *session.central;
  std::optional<nlohmann::ordered_json> lastState;
  auto printState = [&] {
    auto line = stateLine(central);
    if (line != lastState) {
      printLine(line);
      lastState = std::move(line);
    }
  };
  auto stateSub = central.connectionState.subscribe([&](const auto &) { printState(); });
  auto errorSub = central.lastError.subscribe([](const std::optional<std::string> &error) {
    if (error) {
      printLine({{"error", *error}});
    }
  });
  auto bannerSub = central.statusBanner.subscribe([](const std::optional<std::string> &banner) {
    if (banner) {
      printLine({{"banner", *banner}});
    }
  });
  std::optional<Model> lastAttached = session.detector->connectedInterface.get();
  auto attachedSub =
      session.detector->connectedInterface.subscribe([&](const std::optional<Model> &model) {
        if (model != lastAttached) {
          lastAttached = model;
          printLine({{"attachedInterface", model ? nlohmann::ordered_json(displayName(*model))
                                                 : nlohmann::ordered_json(nullptr)}});
        }
      });
  central.onMIDILinkReady = [] { printLine({{"linkReady", true}}); };
  central.onKnobMIDI = printMessages;
  central.onKnobCC = [](std::uint8_t cc, std::uint8_t value) {
    printLine({{"knobCC", {{"cc", cc}, {"value", value}}}});
  };

  runtime::Timer end;
  if (options.seconds) {
    end = loop.after(*options.seconds, [] { QCoreApplication::quit(); });
  }

  std::unique_ptr<SimulatedInput> input;
  runtime::ReadWatch stdinWatch;
  if (options.simulated) {
    input = std::make_unique<SimulatedInput>(
        loop, *session.fakeBLE, *session.puck, *session.store, central, *session.fakeUSB, [&] {
          if (!options.seconds) {
            end = loop.after(endAfterInputSeconds, [] { QCoreApplication::quit(); });
          }
        });
    stdinWatch = loop.watchReadable(STDIN_FILENO, [&] {
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        input->feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        stdinWatch.stop();
        input->end();
      }
    });
  }

  QCoreApplication::exec();
  stdinWatch.stop();
  input.reset();
}

// The puck's commands ---------------------------------------------------------------------------

// How long a command waits for the puck to be connected and read, and how long for the answer.
constexpr double defaultTimeoutSeconds = 30.0;
// Once acknowledged, a command without a report to wait for ends after this much quiet.
constexpr double settleSeconds = 0.6;
constexpr std::size_t maxPasswordBytes = 4096;

template <typename Encoded>
nlohmann::ordered_json recordJSON(const Encoded &encoded) {
  if (!encoded) {
    return nullptr;
  }
  const auto &bytes = encoded.value();
  auto j = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
  return j.is_discarded() ? nlohmann::ordered_json(nullptr) : j;
}

template <typename Record>
nlohmann::ordered_json optionalRecord(const std::optional<Record> &r) {
  return r ? recordJSON(r->encodeJSON()) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json optionalText(const std::optional<std::string> &text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json statusObject(const PuckSession &session) {
  const PuckCentral &central = *session.central;
  nlohmann::ordered_json j = stateLine(central);
  j["adoptedByThisMac"] = central.isAdoptedByThisMac();
  j["hardwareModel"] = optionalText(central.hardwareModel());
  j["modelNumber"] = optionalText(central.disModelNumber.get());
  j["deviceInfo"] = optionalRecord(central.deviceInfo.get());
  j["wifiStatus"] = optionalRecord(central.wifiStatus.get());
  j["otaStatus"] = optionalRecord(central.otaStatus.get());
  const auto &attached = session.detector->connectedInterface.get();
  j["attachedInterface"] =
      attached ? nlohmann::ordered_json(displayName(*attached)) : nlohmann::ordered_json(nullptr);
  j["lastError"] = optionalText(central.lastError.get());
  return j;
}

enum class PuckCommand {
  status,
  adopt,
  unadopt,
  wifi,
  forgetWiFi,
  otaMode,
  otaCheck,
  otaInstall,
  enterOTA,
};

struct CommandOptions {
  PuckCommand command = PuckCommand::status;
  std::string commandName;
  PuckSession::Options session;
  std::string model; // adopt, as typed
  std::string ssid;  // wifi; enter-ota's network (empty: the puck's own access point)
  std::string otaMode;
  double timeoutSeconds = defaultTimeoutSeconds;
};

// A model as the user names it: "4i4", "fourI4" or its raw value.
std::optional<Model> parseModel(const std::string &text) {
  if (auto m = modelFromShortName(text)) {
    return m;
  }
  if (auto m = modelNamed(text)) {
    return m;
  }
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
    return modelFromRawValue(text[0] - '0');
  }
  return std::nullopt;
}

// The pass phrase: the first line of standard input (without its line break), asked for without
// echo on a terminal. It never appears on the command line, in the output or in the log.
std::string readPassword(const std::string &command, const std::string &ssid) {
  const bool terminal = isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (terminal) {
    std::fprintf(stderr, "Password for %s: ", ssid.c_str());
    std::fflush(stderr);
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
  }
  std::string password;
  bool tooLong = false;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    if (password.size() >= maxPasswordBytes) {
      tooLong = true;
      break;
    }
    password.push_back(static_cast<char>(c));
  }
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
  }
  if (tooLong) {
    fail(command, "the password on standard input is longer than " +
                      std::to_string(maxPasswordBytes) + " bytes");
  }
  if (!password.empty() && password.back() == '\r') {
    password.pop_back();
  }
  return password;
}

// Runs one command: waits for the puck to be connected and read, issues the command, prints the
// status changes that follow as JSON lines, and ends once the puck has answered and what the
// command set off has played out (or the time-out has passed).
class CommandRun {
public:
  CommandRun(platform::qt::QtLoop &loop, PuckSession &session, const CommandOptions &options,
             std::optional<Model> model, std::string password)
      : loop_(loop), session_(session), central_(*session.central), options_(options),
        model_(model), password_(std::move(password)) {
    session_.log.printing = false;
    changed_ = central_.changed.connect([this] { onChanged(); });
    // Every report counts, also one equal to the last (a puck that was already disconnected
    // answers a forget with the same status).
    wifiReports_ = central_.wifiStatus.subscribe([this](const auto &status) {
      if (status && phase_ != Phase::waitingForPuck) {
        ++reportsAfterIssue_;
      }
    });
    otaReports_ = central_.otaStatus.subscribe([this](const auto &status) {
      if (status && phase_ != Phase::waitingForPuck) {
        ++reportsAfterIssue_;
      }
    });
    central_.onWriteCompleted = [this](const UUID &c, const std::optional<std::string> &error) {
      onWriteCompleted(c, error);
    };
    deadline_ = loop_.after(options_.timeoutSeconds, [this] { timedOut(); });
    loop_.post(lifetime_.guard([this] { onChanged(); }));
  }
  CommandRun(const CommandRun &) = delete;
  CommandRun &operator=(const CommandRun &) = delete;
  ~CommandRun() { central_.onWriteCompleted = nullptr; }

  // The message of a failure, absent on success; valid once the loop has quit.
  const std::optional<std::string> &failure() const { return failure_; }

private:
  enum class Phase { waitingForPuck, waitingForAnswer, settling, done };

  bool puckIsRead() const {
    const PuckCentral &c = central_;
    if (!c.connectionState->is(PuckConnectionState::Kind::connected) || !c.isMIDILinkReady.get()) {
      return false;
    }
    if (c.hasAdoptionService.get() && !c.deviceInfo->has_value()) {
      return false;
    }
    return !c.hasControlService.get() || (c.wifiStatus->has_value() && c.otaStatus->has_value());
  }

  void onChanged() {
    switch (phase_) {
    case Phase::waitingForPuck:
      if (puckIsRead()) {
        loop_.post(lifetime_.guard([this] { start(); }));
      }
      return;
    case Phase::waitingForAnswer:
    case Phase::settling:
      if (!central_.connectionState->is(PuckConnectionState::Kind::connected)) {
        sawDisconnect_ = true;
      }
      schedulePrint();
      if (!acknowledged_ && reportsAfterIssue_ > 0 && reportShowsAcceptance()) {
        acknowledged_ = true;
      }
      if (acknowledged_) {
        settleIfDone();
      }
      return;
    case Phase::done:
      return;
    }
  }

  void start() {
    if (phase_ != Phase::waitingForPuck) {
      return;
    }
    if (options_.command == PuckCommand::status) {
      const bool connected = central_.connectionState->is(PuckConnectionState::Kind::connected);
      printLine(statusObject(session_));
      finish(connected ? std::nullopt
                       : std::optional<std::string>("No Zerin TX puck is currently connected."));
      return;
    }
    phase_ = Phase::waitingForAnswer;
    session_.log.printing = true;
    lastPrinted_ = snapshot();
    if (const auto error = issue()) {
      printChanges();
      finish(error);
      return;
    }
    printChanges();
  }

  // Issues the command; answers the error text when it was not written.
  std::optional<std::string> issue() {
    auto errorOr = [this](std::string fallback) {
      return central_.lastError.get() ? *central_.lastError.get() : std::move(fallback);
    };
    switch (options_.command) {
    case PuckCommand::status:
      return std::nullopt;
    case PuckCommand::adopt:
      central_.adoptConnectedPuck(*model_);
      return central_.isBusy.get() ? std::nullopt : std::optional(errorOr("not written"));
    case PuckCommand::unadopt:
      central_.unadoptConnectedPuck();
      return central_.isBusy.get() ? std::nullopt : std::optional(errorOr("not written"));
    case PuckCommand::enterOTA:
      central_.enterOTAMode(options_.ssid, password_);
      return central_.isBusy.get() ? std::nullopt : std::optional(errorOr("not written"));
    case PuckCommand::wifi: {
      const auto decision = central_.sendWiFiConfig(options_.ssid, password_);
      return decision.rejectionMessage();
    }
    case PuckCommand::forgetWiFi:
      return central_.forgetWiFi();
    case PuckCommand::otaMode:
      central_.setOTAMode(*puckOTAModeFromRawValue(options_.otaMode));
      return central_.lastError.get();
    case PuckCommand::otaCheck:
      central_.checkOTAUpdate();
      return central_.lastError.get();
    case PuckCommand::otaInstall:
      central_.installOTAUpdate();
      return central_.lastError.get();
    }
    return std::nullopt;
  }

  void onWriteCompleted(const UUID &characteristic, const std::optional<std::string> &error) {
    (void)characteristic;
    if (phase_ != Phase::waitingForAnswer && phase_ != Phase::settling) {
      return;
    }
    printChanges();
    if (error && !acknowledged_) {
      finish(central_.lastError.get().value_or(*error));
      return;
    }
    if (error) {
      // A write the acknowledged command set off (the model sync): printed as its error line,
      // the command itself succeeded.
      settleIfDone();
      return;
    }
    if (!acknowledged_) {
      acknowledged_ = true;
      printLine({{"acknowledged", true}});
    }
    settleIfDone();
  }

  // A report that can only follow the command also proves it arrived (writes without response
  // are never acknowledged otherwise).
  bool reportShowsAcceptance() const {
    const auto &wifi = central_.wifiStatus.get();
    const auto &ota = central_.otaStatus.get();
    switch (options_.command) {
    case PuckCommand::wifi:
      return wifi && wifi->ssid == UTF8Text::trimWhitespaceAndNewlines(options_.ssid) &&
             wifi->state != "disconnected";
    case PuckCommand::forgetWiFi:
      return wifi && wifi->state == "disconnected";
    case PuckCommand::otaMode:
      return ota && ota->mode == options_.otaMode;
    case PuckCommand::otaCheck:
      return ota && ota->state == "checking";
    case PuckCommand::otaInstall:
      return ota && (ota->state == "downloading" || ota->error.has_value());
    case PuckCommand::status:
    case PuckCommand::adopt:
    case PuckCommand::unadopt:
    case PuckCommand::enterOTA:
      return false;
    }
    return false;
  }

  // Whether what the command set off is over: the report it waits for has come.
  bool hasPlayedOut() const {
    const auto &wifi = central_.wifiStatus.get();
    const auto &ota = central_.otaStatus.get();
    switch (options_.command) {
    case PuckCommand::wifi:
      return wifi && (wifi->state == "connected" || wifi->state == "failed");
    case PuckCommand::otaCheck:
      return ota && ota->state != "checking" && reportsAfterIssue_ > 0;
    case PuckCommand::otaInstall:
      return sawDisconnect_ || (ota && ota->error.has_value());
    case PuckCommand::enterOTA:
      return sawDisconnect_;
    case PuckCommand::forgetWiFi:
    case PuckCommand::otaMode:
    case PuckCommand::status:
    case PuckCommand::adopt:
    case PuckCommand::unadopt:
      return !central_.isBusy.get();
    }
    return true;
  }

  void settleIfDone() {
    phase_ = Phase::settling;
    // Quiet after the last change: a device-info refresh or an automatic model sync may follow.
    quiet_ = loop_.after(settleSeconds, lifetime_.guard([this] {
      if (hasPlayedOut()) {
        finish(std::nullopt);
      }
    }));
  }

  void timedOut() {
    if (phase_ == Phase::waitingForPuck) {
      start(); // the command's own check says what is missing
      return;
    }
    printChanges();
    finish(acknowledged_ ? std::nullopt
                         : std::optional<std::string>(
                               "The puck did not answer within " +
                               std::to_string(static_cast<int>(options_.timeoutSeconds)) + " s."));
  }

  void finish(std::optional<std::string> failure) {
    if (phase_ == Phase::done) {
      return;
    }
    if (phase_ != Phase::waitingForPuck) {
      printChanges();
    }
    phase_ = Phase::done;
    failure_ = std::move(failure);
    session_.log.printing = false;
    quiet_.cancel();
    deadline_.cancel();
    loop_.post([] { QCoreApplication::quit(); });
  }

  // The status as lines of their own, so that a change prints only what changed.
  struct Snapshot {
    nlohmann::ordered_json state, deviceInfo, wifiStatus, otaStatus;
    std::optional<std::string> banner, error;
  };
  Snapshot snapshot() const {
    return {stateLine(central_),
            optionalRecord(central_.deviceInfo.get()),
            optionalRecord(central_.wifiStatus.get()),
            optionalRecord(central_.otaStatus.get()),
            central_.statusBanner.get(),
            central_.lastError.get()};
  }
  // Printed once per loop turn, so that a state that changes in several steps is one line.
  void schedulePrint() {
    if (printScheduled_) {
      return;
    }
    printScheduled_ = true;
    loop_.post(lifetime_.guard([this] {
      printScheduled_ = false;
      if (phase_ != Phase::done) {
        printChanges();
      }
    }));
  }
  void printChanges() {
    Snapshot now = snapshot();
    if (now.state != lastPrinted_.state) {
      printLine(now.state);
    }
    if (now.banner != lastPrinted_.banner && now.banner) {
      printLine({{"banner", *now.banner}});
    }
    if (now.error != lastPrinted_.error && now.error) {
      printLine({{"error", *now.error}});
    }
    if (now.deviceInfo != lastPrinted_.deviceInfo) {
      printLine({{"deviceInfo", now.deviceInfo}});
    }
    if (now.wifiStatus != lastPrinted_.wifiStatus) {
      printLine({{"wifiStatus", now.wifiStatus}});
    }
    if (now.otaStatus != lastPrinted_.otaStatus) {
      printLine({{"otaStatus", now.otaStatus}});
    }
    lastPrinted_ = std::move(now);
  }

  platform::qt::QtLoop &loop_;
  PuckSession &session_;
  PuckCentral &central_;
  const CommandOptions &options_;
  std::optional<Model> model_;
  std::string password_;
  Phase phase_ = Phase::waitingForPuck;
  bool acknowledged_ = false;
  bool sawDisconnect_ = false;
  bool printScheduled_ = false;
  int reportsAfterIssue_ = 0;
  Snapshot lastPrinted_;
  std::optional<std::string> failure_;
  runtime::Subscription changed_, wifiReports_, otaReports_;
  runtime::Timer deadline_;
  runtime::Timer quiet_;
  runtime::LifetimeToken lifetime_;
};

void runCommand(const CommandOptions &options) {
  const std::string &command = options.commandName;
  if (!options.session.simulated &&
      (options.session.attached || options.session.writeError || options.session.wifiJoinFailure ||
       !options.session.wifiConfigWriteWithResponse)) {
    fail(command, "the --simulated-... and --attached options need --simulated");
  }
  if (options.command == PuckCommand::otaMode && !puckOTAModeFromRawValue(options.otaMode)) {
    fail(command, "MODE must be \"auto\" or \"notify\"");
  }
  std::optional<Model> model;
  if (options.command == PuckCommand::adopt && !options.model.empty()) {
    model = parseModel(options.model);
    if (!model) {
      fail(command,
           "unknown model \"" + options.model + "\" (solo, 2i2, 4i4, 16i16, 18i16, 18i20)");
    }
  }
  std::string password;
  if (options.command == PuckCommand::wifi ||
      (options.command == PuckCommand::enterOTA && !options.ssid.empty())) {
    password = readPassword(command, options.ssid);
  }

  int argc = 1;
  char name[] = "dialgrove";
  char *argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  platform::qt::QtLoop loop;
  std::optional<std::string> failure;
  {
    PuckSession session(loop, command, options.session);
    if (options.command == PuckCommand::adopt && !model) {
      // Without --model the puck is told the attached interface.
      model = session.detector->connectedInterface.get();
      if (!model) {
        fail(command, "no Scarlett interface is attached: name the model with --model");
      }
    }
    CommandRun run(loop, session, options, model, std::move(password));
    QCoreApplication::exec();
    failure = run.failure();
  }
  if (failure) {
    fail(command, *failure);
  }
}

void addSessionOptions(CLI::App &command, const std::shared_ptr<CommandOptions> &options) {
  command.add_flag("--simulated", options->session.simulated,
                   "Use the simulated puck instead of Bluetooth");
  command
      .add_option("--timeout", options->timeoutSeconds,
                  "Seconds to wait for the puck and for its answer (30)")
      ->check(CLI::Range(0.1, 3600.0));
  command
      .add_option_function<std::string>(
          "--attached",
          [options](const std::string &text) {
            options->session.attached = parseModel(text);
            if (!options->session.attached) {
              throw CLI::ValidationError("--attached", "unknown model \"" + text + "\"");
            }
          },
          "With --simulated: the Scarlett interface attached over USB")
      ->type_name("MODEL");
  command.add_option("--simulated-write-error", options->session.writeError,
                     "With --simulated: the puck refuses the command's write with this error");
}

} // namespace

void registerPuckCommands(CLI::App &app) {
  CLI::App &puck = group(app, "puck", "The link to the Zerin TX over Bluetooth LE");
  auto options = std::make_shared<WatchOptions>();
  CLI::App *watch = puck.add_subcommand(
      "watch", "Run the puck central and print a JSON line for each connection state, knob "
               "message and link-ready; with --simulated, JSON lines on stdin drive the puck");
  watch->add_flag("--simulated", options->simulated, "Use the simulated puck instead of Bluetooth");
  watch->add_option("--seconds", options->seconds, "Stop after this many seconds")
      ->check(CLI::Range(0.0, 86400.0));
  watch->callback([options] { runWatch(*options); });

  struct Entry {
    const char *name;
    PuckCommand command;
    const char *description;
  };
  const Entry entries[] = {
      {"status", PuckCommand::status,
       "Connection, adoption, device info, Wi-Fi and update status as one JSON object"},
      {"adopt", PuckCommand::adopt, "Adopt the puck to this computer and tell it the model"},
      {"unadopt", PuckCommand::unadopt, "Release the puck (it clears its Bluetooth bonds)"},
      {"wifi", PuckCommand::wifi, "Give the puck a Wi-Fi network; the password is read from stdin"},
      {"forget-wifi", PuckCommand::forgetWiFi, "Clear the puck's Wi-Fi credentials"},
      {"ota-mode", PuckCommand::otaMode, "Set the puck's firmware-update policy: auto or notify"},
      {"ota-check", PuckCommand::otaCheck, "Ask the puck to check for a firmware update"},
      {"ota-install", PuckCommand::otaInstall, "Ask the puck to install the firmware update"},
      {"enter-ota", PuckCommand::enterOTA,
       "Switch the puck into its access-point update mode for `dialgrove ota upload`"},
  };
  for (const Entry &entry : entries) {
    auto command = std::make_shared<CommandOptions>();
    command->command = entry.command;
    command->commandName = std::string("puck ") + entry.name;
    CLI::App *sub = puck.add_subcommand(entry.name, entry.description);
    addSessionOptions(*sub, command);
    switch (entry.command) {
    case PuckCommand::adopt:
      sub->add_option("--model", command->model,
                      "solo, 2i2, 4i4, 16i16, 18i16 or 18i20 (default: the attached interface)");
      break;
    case PuckCommand::wifi:
      sub->add_option("SSID", command->ssid, "The network's name")->required();
      sub->add_option("--simulated-join-failure", command->session.wifiJoinFailure,
                      "With --simulated: the join fails for this reason");
      sub->add_flag(
          "--simulated-without-response",
          [command](std::int64_t) { command->session.wifiConfigWriteWithResponse = false; },
          "With --simulated: the Wi-Fi config characteristic takes writes without response");
      break;
    case PuckCommand::otaMode:
      sub->add_option("MODE", command->otaMode, "auto or notify")->required();
      break;
    case PuckCommand::enterOTA:
      sub->add_option("--ssid", command->ssid,
                      "Join this network for the update (its password read from stdin); without "
                      "it the puck opens its own access point");
      break;
    case PuckCommand::status:
    case PuckCommand::unadopt:
    case PuckCommand::forgetWiFi:
    case PuckCommand::otaCheck:
    case PuckCommand::otaInstall:
      break;
    }
    sub->callback([command] { runCommand(*command); });
  }
}

} // namespace dialgrove::cli
