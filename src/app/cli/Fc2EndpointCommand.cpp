// dialgrove fc2 endpoint ...

#include "app/cli/Cli.h"

namespace dialgrove::cli {

void registerFc2EndpointCommand(CLI::App &app) {
  (void)app;
}

} // namespace dialgrove::cli
