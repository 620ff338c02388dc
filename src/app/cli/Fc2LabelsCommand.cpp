// dialgrove fc2 labels ...

#include "app/cli/Cli.h"

namespace dialgrove::cli {

void registerFc2LabelsCommand(CLI::App &app) {
  (void)app;
}

} // namespace dialgrove::cli
