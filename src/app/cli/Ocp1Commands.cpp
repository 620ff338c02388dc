// dialgrove ocp1 ...: subcommands of this subsystem.

#include "app/cli/Cli.h"

namespace dialgrove::cli {

void registerOcp1Commands(CLI::App &app) {
  (void)app;
}

} // namespace dialgrove::cli
