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

void registerMidiCommands(CLI::App &app);
void registerOcp1Commands(CLI::App &app);
void registerFc2Commands(CLI::App &app);
void registerWifiCommands(CLI::App &app);

} // namespace dialgrove::cli
