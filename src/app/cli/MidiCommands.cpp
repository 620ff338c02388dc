// dialgrove midi ...: subcommands of this subsystem.

#include "app/cli/Cli.h"

namespace dialgrove::cli {

void registerMidiCommands(CLI::App &app) {
  (void)app;
}

} // namespace dialgrove::cli
