// dialgrove: the diagnostics command line of Dialgrove Companion.

#include "app/cli/Cli.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
  CLI::App app{"Dialgrove Companion diagnostics: decode and build the packets the companion "
               "exchanges with the Zerin TX and Focusrite Control 2."};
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
  dialgrove::cli::registerFC2PairCommand(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    return app.exit(e);
  } catch (const dialgrove::cli::ExitStatus &status) {
    return status.code;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "dialgrove: %s\n", e.what());
    return 1;
  }
  return 0;
}
