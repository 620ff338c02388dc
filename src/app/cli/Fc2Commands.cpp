// dialgrove fc2 ...: subcommands of this subsystem.

#include "app/cli/Cli.h"

namespace dialgrove::cli {

void registerFc2Commands(CLI::App &app) { (void)app; }

} // namespace dialgrove::cli
