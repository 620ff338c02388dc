#pragma once
// Completion of dialgrove's commands and options in bash and zsh, written from the command tree
// so that it always offers what --help lists (test hooks left out). Two hidden root options write
// them at build time, for the install:
//   --bash-completion FILE  a script for bash-completion (completions/dialgrove)
//   --zsh-completion FILE   a #compdef function for zsh (_dialgrove)
// Arguments that are not commands, and values of options, complete as file names. Call
// addShellCompletion after every register function has run.

#include <CLI/CLI.hpp>

#include <ostream>

namespace dialgrove::cli {

void addShellCompletion(CLI::App &app);

void writeBashCompletion(const CLI::App &app, std::ostream &out);
void writeZshCompletion(const CLI::App &app, std::ostream &out);

} // namespace dialgrove::cli
