// dialgrove: the diagnostics command line of Dialgrove Companion.

#include "app/cli/Cli.h"
#include "app/cli/CommandHelp.h"
#include "app/cli/ShellCompletion.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

// The command the user's words chose, as deep as they reached (the root when none matched).
const CLI::App &deepestCommand(const CLI::App &app) {
  for (const CLI::App *sub : app.get_subcommands()) {
    return deepestCommand(*sub);
  }
  return app;
}

// A word that names no command (or option) of a group gets its own message instead of CLI11's "A
// subcommand is required": "dialgrove: unknown command "bogus" (commands: midi, ocp1, ...)".
// False when the error is another one.
bool reportUnknownCommand(const CLI::App &app) {
  const CLI::App &at = deepestCommand(app);
  const std::vector<std::string> words = at.remaining();
  const std::vector<const CLI::App *> commands =
      at.get_subcommands([](const CLI::App *) { return true; });
  if (words.empty() || commands.empty()) {
    return false;
  }
  const char *kind = words.front().starts_with("-") ? "option" : "command";
  std::string path;
  for (const CLI::App *a = &at; a->get_parent() != nullptr; a = a->get_parent()) {
    path = " " + a->get_name() + path;
  }
  std::string names;
  for (const CLI::App *c : commands) {
    names += (names.empty() ? "" : ", ") + c->get_name();
  }
  std::fprintf(stderr, "dialgrove%s: unknown %s \"%s\" (commands: %s)\n", path.c_str(), kind,
               words.front().c_str(), names.c_str());
  std::fprintf(stderr, "Run dialgrove%s --help for more information.\n", path.c_str());
  return true;
}

} // namespace

int main(int argc, char **argv) {
  // Named, so that usage lines read "dialgrove ..." however the program was started.
  CLI::App app{"Dialgrove Companion diagnostics: decode and build the packets the companion "
               "exchanges with the Zerin TX and Focusrite Control 2, read the files and tool "
               "outputs it reads, and run its components headless.",
               "dialgrove"};
  app.set_version_flag("--version", std::string("dialgrove ") + DIALGROVE_VERSION);
  app.require_subcommand(1);

  dialgrove::cli::registerMIDICommands(app);
  dialgrove::cli::registerOCP1Commands(app);
  dialgrove::cli::registerFC2EndpointCommand(app);
  dialgrove::cli::registerFC2LabelsCommand(app);
  dialgrove::cli::registerFC2RemoteCommands(app);
  dialgrove::cli::registerWiFiCommands(app);
  dialgrove::cli::registerWiFiDetectCommand(app);
  dialgrove::cli::registerOTACommands(app);
  dialgrove::cli::registerUSBCommand(app);
  dialgrove::cli::registerPuckWatchCommand(app);
  dialgrove::cli::registerPuckCommands(app);
  dialgrove::cli::registerSyncCommand(app);
  dialgrove::cli::registerFC2PairCommand(app);

  // After every command is registered: it reads the whole tree.
  dialgrove::cli::addCommandHelp(app);
  dialgrove::cli::addShellCompletion(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help and --version end with 0; arguments that are not understood with the usual 2, kept
    // apart from the 1 of a command that ran and failed.
    if (e.get_exit_code() != 0 && reportUnknownCommand(app)) {
      return 2;
    }
    return app.exit(e) == 0 ? 0 : 2;
  } catch (const dialgrove::cli::ExitStatus &status) {
    return status.code;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "dialgrove: %s\n", e.what());
    return 1;
  }
  return 0;
}
