#pragma once
// Runs a program to completion or to a time bound and hands back what it printed. The program is
// started directly with an argument list (never through a shell), so arguments reach it verbatim.
// The call blocks; components run it on a background runner, never on the main thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove::platform {

struct ProcessRequest {
  std::filesystem::path executable;
  std::vector<std::string> arguments; // without the program name, which is the executable path
  // After this many seconds the program (and every process it started in its group) is asked to
  // terminate with SIGTERM, and killed with SIGKILL after `killGraceSeconds` more.
  double timeoutSeconds = 5.0;
  double killGraceSeconds = 0.5;
  // Standard error into the standard output stream, interleaved as written, like one shared pipe.
  bool mergeStandardError = false;
  // Each stream keeps at most this many bytes; the rest is read and dropped so the program never
  // blocks on a full pipe.
  std::size_t maxOutputBytes = 16 * 1024 * 1024;
};

struct ProcessResult {
  std::optional<int> exitCode;   // set when the program exited by itself
  std::optional<int> termSignal; // set when a signal ended it
  std::string standardOutput;
  std::string standardError; // empty when merged into standardOutput
  bool timedOut = false;     // the time bound was reached and the program was stopped
  bool outputTruncated = false;

  bool succeeded() const { return !timedOut && exitCode && *exitCode == 0; }
};

class ProcessRunner {
public:
  virtual ~ProcessRunner() = default;

  // Absent at once when the executable is missing, not a regular file, not executable, or cannot
  // be started; otherwise the outcome once the program has ended and has been reaped.
  virtual std::optional<ProcessResult> run(const ProcessRequest &request) = 0;
};

} // namespace dialgrove::platform
