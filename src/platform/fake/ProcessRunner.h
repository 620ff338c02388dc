#pragma once
// A process runner for tests: answers from a table keyed by executable path (or from a handler)
// and records every request. An executable with no answer counts as missing.

#include "platform/ProcessRunner.h"

#include <functional>
#include <map>
#include <mutex>

namespace dialgrove::platform::fake {

class ProcessRunner final : public platform::ProcessRunner {
public:
  using Handler = std::function<std::optional<ProcessResult>(const ProcessRequest &)>;

  std::optional<ProcessResult> run(const ProcessRequest &request) override;

  // Every run of `executable` gives `result` (absent = the executable cannot be started).
  void respond(const std::filesystem::path &executable, std::optional<ProcessResult> result);
  // Consulted for executables without a table entry.
  void setHandler(Handler handler);

  std::vector<ProcessRequest> requests() const;
  void clearRequests();

private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::optional<ProcessResult>> answers_;
  Handler handler_;
  std::vector<ProcessRequest> requests_;
};

} // namespace dialgrove::platform::fake
