// dialgrove puck watch: the puck central headless, over the real Bluetooth backend or the
// simulated puck, one JSON line per thing that happens.

#include "app/cli/Arguments.h"
#include "app/cli/Cli.h"
#include "companion/AdoptionStore.h"
#include "companion/PuckCentral.h"
#include "companion/VirtualMIDIEndpoint.h"
#include "core/Hex.h"
#include "platform/fake/BLECentral.h"
#include "platform/fake/SimulatedPuck.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WakeMonitor.h"
#include "platform/linux/HostInfo.h"
#include "platform/linux/MIDISystem.h"
#include "platform/linux/StandardPaths.h"
#include "platform/linux/UserDefaults.h"
#include "platform/linux/WakeMonitor.h"
#include "platform/qt/BLECentral.h"
#include "platform/qt/QtLoop.h"
#include "runtime/Lifetime.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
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

void printLine(const nlohmann::ordered_json &line) {
  std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

std::string umpText(std::uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
  return text;
}

void printMessages(const MIDIMessageList &messages) {
  for (const MIDIMessage &m : messages) {
    nlohmann::ordered_json j;
    j["status"] = m.status;
    j["data1"] = m.data1;
    j["data2"] = m.data2;
    j["byteCount"] = m.byteCount;
    j["channel"] = m.channel();
    j["umpWord"] = umpText(m.umpWord());
    j["summary"] = m.summary();
    printLine({{"midi", j}});
  }
}

nlohmann::ordered_json virtualMIDILine(const VirtualMIDIEndpoint &endpoint) {
  nlohmann::ordered_json j;
  j["active"] = endpoint.isActive.get();
  if (endpoint.lastError.get()) {
    j["lastError"] = *endpoint.lastError.get();
  }
  if (endpoint.conflictingExternalSourceName.get()) {
    j["conflictingSource"] = *endpoint.conflictingExternalSourceName.get();
  }
  return {{"virtualMIDI", j}};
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
                 std::function<void()> onEnd)
      : loop_(loop), ble_(ble), puck_(puck), store_(store), central_(central),
        onEnd_(std::move(onEnd)),
        centralChanged_(central.changed.connect([this] { checkAwaited(); })) {}

  void feed(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\n') {
        lines_.push_back(std::move(partial_));
        partial_.clear();
      } else {
        partial_.push_back(c);
      }
    }
    drain();
  }
  void end() {
    if (!partial_.empty()) {
      lines_.push_back(std::move(partial_));
      partial_.clear();
    }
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
    return key == "turn" || key == "packet" || key == "ota";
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
  std::function<void()> onEnd_;
  std::deque<std::string> lines_;
  std::string partial_;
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

void runWatch(const WatchOptions &options) {
  int argc = 1;
  char name[] = "dialgrove";
  char *argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  platform::qt::QtLoop loop;

  PrintingSystemLog log;
  platform::linux::HostInfo host;
  // The simulated session has no sleep to wake from.
  std::unique_ptr<platform::WakeMonitor> wake;
  if (options.simulated) {
    wake = std::make_unique<platform::fake::WakeMonitor>();
  } else {
    auto logind = std::make_unique<platform::linux::WakeMonitor>(loop);
    if (logind->error()) {
      log.log("Tessalumen BLE: wake-ups are not watched: " + *logind->error());
    }
    wake = std::move(logind);
  }

  // A simulated session keeps its adoption in memory: it must not change the user's.
  std::unique_ptr<platform::UserDefaults> defaults;
  if (options.simulated) {
    defaults = std::make_unique<platform::fake::UserDefaults>();
  } else {
    platform::linux::StandardPaths paths;
    const auto file = platform::linux::UserDefaults::standardFile(paths);
    if (!file) {
      fail("puck watch", "no folder for the user defaults");
    }
    defaults = std::make_unique<platform::linux::UserDefaults>(*file);
  }
  AdoptionStore store(*defaults, host, &log);

  // The virtual source is real in both modes, so other applications hear the simulated knob too.
  platform::linux::MIDISystem midiSystem(loop);
  VirtualMIDIEndpoint midi(loop, store, midiSystem, log);
  std::optional<nlohmann::ordered_json> lastMIDIState;
  auto printMIDIState = [&] {
    auto line = virtualMIDILine(midi);
    if (line != lastMIDIState) {
      printLine(line);
      lastMIDIState = std::move(line);
    }
  };
  printMIDIState();
  auto midiSub = midi.changed.connect(printMIDIState);

  std::unique_ptr<platform::fake::SimulatedPuck> puck;
  std::unique_ptr<platform::fake::BLECentral> fakeBLE;
  std::unique_ptr<platform::qt::BLECentral> qtBLE;
  platform::BLECentral *ble = nullptr;
  if (options.simulated) {
    platform::fake::SimulatedPuck::Options puckOptions;
    puckOptions.identifier = *UUID::parse(simulatedPuckID);
    puckOptions.availableFirmware = "0.5.0";
    puck = std::make_unique<platform::fake::SimulatedPuck>(loop, puckOptions);
    fakeBLE = std::make_unique<platform::fake::BLECentral>(loop);
    fakeBLE->add(*puck);
    ble = fakeBLE.get();
  } else {
    qtBLE = std::make_unique<platform::qt::BLECentral>(loop);
    ble = qtBLE.get();
  }

  auto central = std::make_unique<PuckCentral>(loop, *ble, store, midi, *wake, log);
  std::optional<nlohmann::ordered_json> lastState;
  auto printState = [&] {
    auto line = stateLine(*central);
    if (line != lastState) {
      printLine(line);
      lastState = std::move(line);
    }
  };
  auto stateSub = central->connectionState.subscribe([&](const auto &) { printState(); });
  auto errorSub = central->lastError.subscribe([](const std::optional<std::string> &error) {
    if (error) {
      printLine({{"error", *error}});
    }
  });
  auto bannerSub = central->statusBanner.subscribe([](const std::optional<std::string> &banner) {
    if (banner) {
      printLine({{"banner", *banner}});
    }
  });
  central->onMIDILinkReady = [] { printLine({{"linkReady", true}}); };
  central->onKnobMIDI = printMessages;
  central->onKnobCC = [](std::uint8_t cc, std::uint8_t value) {
    printLine({{"knobCC", {{"cc", cc}, {"value", value}}}});
  };

  runtime::Timer end;
  if (options.seconds) {
    end = loop.after(*options.seconds, [] { QCoreApplication::quit(); });
  }

  std::unique_ptr<SimulatedInput> input;
  runtime::ReadWatch stdinWatch;
  if (options.simulated) {
    input = std::make_unique<SimulatedInput>(loop, *fakeBLE, *puck, store, *central, [&] {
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
  // The central goes first: it stops the Bluetooth events before the rest is torn down.
  stdinWatch.stop();
  input.reset();
  central.reset();
  if (fakeBLE) {
    fakeBLE->remove(puck->identifier());
  }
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
}

} // namespace dialgrove::cli
