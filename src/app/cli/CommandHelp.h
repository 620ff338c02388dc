#pragma once
// The help every dialgrove command shows beyond its own description: what it prints and its exit
// status, as a footer of its --help; and two hidden root options that read the whole command tree,
// so the man page and the help test always cover every command, however many files register them.
//   --commands-json  one JSON line per command: its words, description, arguments, options and
//                    test hooks
//   --man-page FILE  the COMMANDS section of the man page (roff), built from the same tree, ending
//                    with the "Test hooks" of every command
// A test hook is an option that only the tests use (a simulated puck that refuses a write): it is
// left out of --help and the usage lines, and listed in the man page's "Test hooks".
// Call addCommandHelp after every register function has run.

#include <CLI/CLI.hpp>

#include <ostream>

namespace dialgrove::cli {

void addCommandHelp(CLI::App &app);

// Marks `option` as a test hook; returns it.
CLI::Option *testHook(CLI::Option *option);

// The roff text of every command below `app`, a ".SS" block each, in the order --help lists them.
void writeManCommands(const CLI::App &app, std::ostream &out);

} // namespace dialgrove::cli
