#pragma once
// Shared pieces of the dialgrove command line. Each subsystem registers its subcommands from its
// own file; main() only calls the register functions below.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <string_view>

namespace dialgrove::cli {

// Thrown by a subcommand that has already printed its own message to stderr.
struct ExitStatus {
  int code;
};

// Writes "dialgrove <command>: <message>" as one line on stderr, `command` being the words the
// user typed after dialgrove (for example "ocp1 decode").
inline void report(std::string_view command, std::string_view message) {
  std::fprintf(stderr, "dialgrove %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
               static_cast<int>(message.size()), message.data());
}

// Reports the error and ends the command with exit status 1.
[[noreturn]] inline void fail(std::string_view command, std::string_view message) {
  report(command, message);
  throw ExitStatus{1};
}

// The subcommand group `name` of `app` (for example "fc2"), created on first use so that several
// files can add commands to one group.
inline CLI::App &group(CLI::App &app, const std::string &name, const std::string &description) {
  for (CLI::App *sub : app.get_subcommands({})) {
    if (sub->get_name() == name) {
      return *sub;
    }
  }
  CLI::App *sub = app.add_subcommand(name, description);
  sub->require_subcommand(1);
  return *sub;
}

void registerMIDICommands(CLI::App &app);
void registerOCP1Commands(CLI::App &app);
void registerFC2EndpointCommand(CLI::App &app);
void registerFC2LabelsCommand(CLI::App &app);
void registerFC2RemoteCommands(CLI::App &app);
void registerWiFiCommands(CLI::App &app);
void registerWiFiDetectCommand(CLI::App &app);
void registerOTACommands(CLI::App &app);
void registerUSBCommand(CLI::App &app);
void registerPuckWatchCommand(CLI::App &app);
void registerPuckCommands(CLI::App &app);
void registerSyncCommand(CLI::App &app);
void registerFC2PairCommand(CLI::App &app);

} // namespace dialgrove::cli
