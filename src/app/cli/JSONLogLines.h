#pragma once
// The system log of a command that reports in JSON lines: each line as {"log":"..."} on stderr,
// so that stdout holds only what the command promises (one object, or its events).

#include "app/cli/JSONLines.h"
#include "platform/SystemLog.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace dialgrove::cli {

class JSONLogLines final : public platform::SystemLog {
public:
  void log(std::string_view line) override { printLine({{"log", std::string(line)}}, stderr); }
};

} // namespace dialgrove::cli
