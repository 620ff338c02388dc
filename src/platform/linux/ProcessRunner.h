#pragma once
// Runs programs with posix_spawn: no shell, standard input from /dev/null, every signal at its
// default and none blocked in the child, the child leading its own process group so that the
// time bound reaches whatever it started. Both output pipes are drained together with poll, so
// a child that fills one of them never stalls.

#include "platform/ProcessRunner.h"

namespace dialgrove::platform::linux {

class ProcessRunner final : public platform::ProcessRunner {
public:
  std::optional<ProcessResult> run(const ProcessRequest &request) override;
};

} // namespace dialgrove::platform::linux
