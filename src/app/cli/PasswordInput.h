#pragma once
// A Wi-Fi pass phrase for a command: the first line of standard input (without its line break),
// asked for without echo on a terminal. It never appears on the command line, in the output or in
// the log.

#include <cstddef>
#include <string>

namespace dialgrove::cli {

inline constexpr std::size_t maxPasswordBytes = 4096;

// Ends `command` with an error when the line is longer than maxPasswordBytes. `ssid` names the
// network in the terminal's prompt.
std::string readPassword(const std::string &command, const std::string &ssid);

} // namespace dialgrove::cli
