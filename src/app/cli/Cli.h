#pragma once
// Shared pieces of the dialgrove command line. Each subsystem registers its subcommands from its
// own file; main() only calls the register functions below.

#include <CLI/CLI.hpp>

#include <string>

namespace dialgrove::cli {

// Thrown by a subcommand that has already printed its own message to stderr.
struct ExitStatus {
  int code;
};

// The subcommand group `name` of `app` (for example "fc2"), created on first use so that several
// files can add commands to one group.
inline CLI::App &group(CLI::App &app, const std::string &name, const std::string &description) {
  for (CLI::App *sub : app.get_subcommands({})) {
    if (sub->get_name() == name)
      return *sub;
  }
  CLI::App *sub = app.add_subcommand(name, description);
  sub->require_subcommand(1);
  return *sub;
}

void registerMidiCommands(CLI::App &app);
void registerOcp1Commands(CLI::App &app);
void registerFc2EndpointCommand(CLI::App &app);
void registerFc2LabelsCommand(CLI::App &app);
void registerWifiCommands(CLI::App &app);
void registerWiFiDetectCommand(CLI::App &app);
void registerOTACommands(CLI::App &app);

} // namespace dialgrove::cli
