// dialgrove puck status | adopt | unadopt | wifi | forget-wifi | ota-mode | ota-check |
// ota-install | enter-ota: one command to the puck (PuckCommandRun), over the real Bluetooth
// backend or the simulated puck (PuckSession).

#include "app/cli/Cli.h"
#include "app/cli/CommandHelp.h"
#include "app/cli/ModelWords.h"
#include "app/cli/PasswordInput.h"
#include "app/cli/PuckCommandRun.h"
#include "app/cli/PuckSession.h"
#include "core/PuckOTAMode.h"

#include <QCoreApplication>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace dialgrove::cli {

namespace {

// Each subcommand gets one of these, filled by CLI11 while it parses and read by runCommand
// afterwards. Options bind references to its fields, so it has to outlive the registration; it is
// held by shared_ptr for that.
struct CommandOptions {
  std::string commandName;
  PuckCommandArguments arguments;
  PuckSession::Options session;
  std::string model; // adopt, as typed
};

// Runs one parsed command to its end. Everything that can be refused from the words alone is
// refused first, before a Qt application or a session exists. The code after each fail call relies
// on that call not returning.
void runCommand(const CommandOptions &options) {
  const std::string &command = options.commandName;
  const PuckCommandArguments &arguments = options.arguments;
  // wifiConfigWriteWithResponse is true by default, so its test is the reversed one: false means
  // the hook flag was given. For example, --attached without --simulated stops here instead of
  // being silently ignored.
  if (!options.session.simulated &&
      (options.session.attached || options.session.stateFile || options.session.writeError ||
       options.session.wifiJoinFailure || !options.session.wifiConfigWriteWithResponse)) {
    fail(command, "the --simulated-... and --attached options need --simulated");
  }
  // The word is kept as typed by the parser and checked here, so a wrong one is reported before
  // the puck is contacted.
  if (arguments.command == PuckCommand::otaMode && !puckOTAModeFromRawValue(arguments.otaMode)) {
    fail(command, "MODE must be \"auto\" or \"notify\"");
  }
  std::optional<Model> model;
  // An empty --model is no error: model stays empty and is taken from the attached interface once
  // the session can tell which that is.
  if (arguments.command == PuckCommand::adopt && !options.model.empty()) {
    model = modelFromWord(options.model);
    if (!model) {
      fail(command, "unknown model \"" + options.model + "\" (" + modelWords() + ")");
    }
  }
  // Read before the session starts, so a wait for input does not count against a link that is
  // already open. enter-ota without --ssid joins no network and therefore asks for no password.
  std::string password;
  if (arguments.command == PuckCommand::wifi ||
      (arguments.command == PuckCommand::enterOTA && !arguments.ssid.empty())) {
    password = readPassword(command, arguments.ssid);
  }

  // QCoreApplication keeps a reference to argc and uses the argv pointers, so these locals must
  // live as long as it does. Qt sees only the program name, not the command's own options.
  int argc = 1;
  char name[] = "dialgrove";
  char *argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  // Declared outside the block so that the result outlives the run. The block ends first, which
  // destroys the run, then the session, while the application still exists; only then is the
  // failure reported.
  std::optional<std::string> failure;
  {
    PuckSession session(command, options.session);
    if (arguments.command == PuckCommand::adopt && !model) {
      // Without --model the puck is told the attached interface.
      model = session.detector().connectedInterface.get();
      if (!model) {
        fail(command, "no Scarlett interface is attached: name the model with --model");
      }
    }
    // The run borrows the session's loop, central and detector, so it is declared after the
    // session and destroyed before it.
    PuckCommandRun run(session.loop(), session.central(), session.detector(), arguments, model,
                       std::move(password));
    // Blocks until the event loop is told to quit. The result is copied out while the run still
    // exists.
    QCoreApplication::exec();
    failure = run.failure();
  }
  if (failure) {
    fail(command, *failure);
  }
}

// Adds the options that all the commands of the table share. The --attached handler captures the
// shared_ptr by value, because it runs during the parse, after this function has returned.
void addSessionOptions(CLI::App &command, const std::shared_ptr<CommandOptions> &options) {
  command.add_flag("--simulated", options->session.simulated,
                   "Use the simulated puck instead of Bluetooth");
  // Both bounds are accepted, so 0.1 passes, while 0 is rejected and cannot stand for no waiting
  // or endless waiting.
  command
      .add_option("--timeout", options->arguments.timeoutSeconds,
                  "Seconds to wait for the puck and for its answer (30)")
      ->check(CLI::Range(0.1, 3600.0));
  command
      .add_option_function<std::string>(
          "--attached",
          [options](const std::string &text) {
            // Throwing here makes the parse fail, so runCommand is not reached with an unknown
            // model. This differs from --model, which stays text until runCommand checks it.
            options->session.attached = modelFromWord(text);
            if (!options->session.attached) {
              throw CLI::ValidationError("--attached", "unknown model \"" + text + "\"");
            }
          },
          "With --simulated: the Scarlett interface attached over USB")
      ->type_name("MODEL");
  command.add_option("--simulated-state", options->session.stateFile,
                     "With --simulated: keep the adoption (this computer's and the puck's) in "
                     "this file across runs instead of in memory");
  testHook(command.add_option("--simulated-write-error", options->session.writeError,
                              "With --simulated: the puck refuses the command's write with this "
                              "error"));
}

} // namespace

// Builds the subcommands from one table; the switch below adds what only some of them take. A new
// command needs a table row and a case.
void registerPuckCommands(CLI::App &app) {
  CLI::App &puck = group(app, "puck", "The link to the Zerin TX over Bluetooth LE");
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
    // A fresh object for each entry keeps the commands' values apart. The name built here, such as
    // "puck ota-check", is the one that error messages carry.
    auto command = std::make_shared<CommandOptions>();
    command->arguments.command = entry.command;
    command->commandName = std::string("puck ") + entry.name;
    CLI::App *sub = puck.add_subcommand(entry.name, entry.description);
    addSessionOptions(*sub, command);
    // There is no default case, so a compiler that warns about unhandled enumerators points out a
    // command added to the enum but not here.
    switch (entry.command) {
    case PuckCommand::adopt:
      sub->add_option("--model", command->model,
                      modelWords() + " (default: the attached interface)");
      break;
    case PuckCommand::wifi:
      sub->add_option("SSID", command->arguments.ssid, "The network's name")->required();
      testHook(sub->add_option("--simulated-join-failure", command->session.wifiJoinFailure,
                               "With --simulated: the join fails for this reason"));
      // A function rather than a bound bool, since giving the flag has to turn a true default into
      // false.
      testHook(sub->add_flag(
          "--simulated-without-response",
          [command](std::int64_t) { command->session.wifiConfigWriteWithResponse = false; },
          "With --simulated: the Wi-Fi config characteristic takes writes without response"));
      break;
    case PuckCommand::otaMode:
      sub->add_option("MODE", command->arguments.otaMode, "auto or notify")->required();
      break;
    // Unlike the SSID of wifi, this one is optional: left empty, it selects the puck's own access
    // point.
    case PuckCommand::enterOTA:
      sub->add_option("--ssid", command->arguments.ssid,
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
    // Runs after the options are filled in. The captured shared_ptr is what keeps them alive until
    // then.
    sub->callback([command] { runCommand(*command); });
  }
}

} // namespace dialgrove::cli
