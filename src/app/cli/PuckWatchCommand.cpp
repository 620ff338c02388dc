// dialgrove puck watch: the puck central headless, over the real Bluetooth backend or the
// simulated puck, one JSON line per thing that happens; with --simulated, JSON lines on standard
// input drive the puck (SimulatedPuckInput).

#include "app/cli/Cli.h"
#include "app/cli/JSONLines.h"
#include "app/cli/MIDIMessageJSON.h"
#include "app/cli/PuckSession.h"
#include "app/cli/PuckStatusJSON.h"
#include "app/cli/SimulatedPuckInput.h"
#include "app/cli/VirtualMIDIJSON.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace dialgrove::cli {

namespace {

// Without --seconds, a simulated session ends this long after its input does.
constexpr double endAfterInputSeconds = 1.0;

struct WatchOptions {
  bool simulated = false;
  std::optional<std::filesystem::path> stateFile;
  std::optional<double> seconds;
};

// A list becomes one line per message, in list order; an empty list prints nothing.
void printMessages(const MIDIMessageList &messages) {
  for (const MIDIMessage &m : messages) {
    printLine({{"midi", midiMessageJSON(m)}});
  }
}

// Sets up all the printing before the event loop starts, then runs until a timer quits it. Without
// --simulated and --seconds no timer is set here, so the watch goes on until it is stopped from
// outside.
void runWatch(const WatchOptions &options) {
  int argc = 1;
  char name[] = "dialgrove";
  char *argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);

  PuckSession::Options sessionOptions;
  sessionOptions.simulated = options.simulated;
  sessionOptions.stateFile = options.stateFile;
  if (options.stateFile && !options.simulated) {
    fail("puck watch", "--simulated-state needs --simulated");
  }
  PuckSession session("puck watch", sessionOptions);
  runtime::Loop &loop = session.loop();
  VirtualMIDIEndpoint &midi = session.midi();
  // The returned subscription is kept in a local, as are those below, so that it lasts for the
  // whole run.
  auto midiSub = printWhenChanged(midi.changed, [&midi] {
    return nlohmann::ordered_json{{"virtualMIDI", virtualMIDIJSON(midi)}};
  });

  PuckCentral &central = session.central();
  // The last line printed, empty at first so that the first state is printed whatever it is. The
  // whole line is compared, so the same state with a new name or id counts as a change, while an
  // identical repeat is dropped.
  std::optional<nlohmann::ordered_json> lastState;
  auto printState = [&] {
    auto line = connectionStateJSON(central);
    if (line != lastState) {
      printLine(line);
      lastState = std::move(line);
    }
  };
  auto stateSub = central.connectionState.subscribe([&](const auto &) { printState(); });
  // The value also changes when an error is cleared; that gives an empty optional and no line. The
  // banner below works the same way.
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
  // Starts from the current value, so an interface attached before the watch began is not
  // reported, only later changes. Unplugging prints null.
  std::optional<Model> lastAttached = session.detector().connectedInterface.get();
  auto attachedSub =
      session.detector().connectedInterface.subscribe([&](const std::optional<Model> &model) {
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

  // Declared before the input because the input's end handler assigns to it.
  runtime::Timer end;
  // Zero is within the accepted range and ends the run as soon as the loop handles the timer.
  if (options.seconds) {
    end = loop.after(*options.seconds, [] { QCoreApplication::quit(); });
  }

  std::unique_ptr<SimulatedPuckInput> input;
  runtime::ReadWatch stdinWatch;
  if (options.simulated) {
    // With --seconds, the end of the input changes nothing and the timer set above decides.
    // Otherwise the short delay leaves time for the effects of the last input lines to be printed.
    input = std::make_unique<SimulatedPuckInput>(
        loop, *session.simulatedCentral(), *session.simulatedPuck(), session.store(), central,
        *session.simulatedUSB(), [&] {
          if (!options.seconds) {
            end = loop.after(endAfterInputSeconds, [] { QCoreApplication::quit(); });
          }
        });
    // A read returns up to 4096 bytes with no regard to line ends, so one chunk may hold several
    // lines or a part of one; the bytes are passed on as they come.
    stdinWatch = loop.watchReadable(STDIN_FILENO, [&] {
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        input->feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // A descriptor at its end stays readable, so without stopping the watch first this handler
        // would run again and end the input repeatedly.
        stdinWatch.stop();
        input->end();
      }
    });
  }

  QCoreApplication::exec();
  // The watch's handler dereferences input, so it is stopped before input is destroyed. Both go
  // before the session they work on.
  stdinWatch.stop();
  input.reset();
}

} // namespace

void registerPuckWatchCommand(CLI::App &app) {
  CLI::App &puck = group(app, "puck", "The link to the Zerin TX over Bluetooth LE");
  auto options = std::make_shared<WatchOptions>();
  CLI::App *watch = puck.add_subcommand(
      "watch", "Run the puck central and print a JSON line for each connection state, knob "
               "message and link-ready; with --simulated, JSON lines on stdin drive the puck");
  watch->add_flag("--simulated", options->simulated, "Use the simulated puck instead of Bluetooth");
  watch->add_option("--simulated-state", options->stateFile,
                    "With --simulated: keep the adoption (this computer's and the puck's) in this "
                    "file across runs instead of in memory");
  watch->add_option("--seconds", options->seconds, "Stop after this many seconds")
      ->check(CLI::Range(0.0, 86400.0));
  // The shared_ptr keeps the bound option values alive after this function returns.
  watch->callback([options] { runWatch(*options); });
}

} // namespace dialgrove::cli
