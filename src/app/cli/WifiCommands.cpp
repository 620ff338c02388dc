// dialgrove wifi ...: subcommands of this subsystem.

#include "app/cli/Cli.h"

namespace dialgrove::cli {

void registerWifiCommands(CLI::App &app) {
  (void)app;
}

} // namespace dialgrove::cli
