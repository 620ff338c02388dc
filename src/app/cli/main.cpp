// dialgrove: the diagnostics command line of Dialgrove Companion.

#include "app/cli/Cli.h"
#include "app/cli/CommandHelp.h"

#include <cstdio>
#include <exception>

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
  dialgrove::cli::registerPuckCommands(app);
  dialgrove::cli::registerSyncCommand(app);
  dialgrove::cli::registerFC2PairCommand(app);

  // After every command is registered: it reads the whole tree.
  dialgrove::cli::addCommandHelp(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help and --version end with 0; arguments that are not understood with the usual 2, kept
    // apart from the 1 of a command that ran and failed.
    return app.exit(e) == 0 ? 0 : 2;
  } catch (const dialgrove::cli::ExitStatus &status) {
    return status.code;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "dialgrove: %s\n", e.what());
    return 1;
  }
  return 0;
}
