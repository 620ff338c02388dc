#pragma once
// The applications running on this computer, as the host status needs them: one entry per
// application with an identifier of what it is and the name it goes by.
//
// On Linux an application is a process: bundleID is its executable's path (from the process's
// executable link; its first argument when the link cannot be read, as for other users'
// processes), and name is its command name in full (the name it was started under; the
// kernel's 15-character command name only when nothing longer is known). Kernel threads and
// processes that have ended are not listed.
//
// list() blocks for as long as the scan takes (a few milliseconds for a few hundred processes)
// and may be called from any thread.

#include <string>
#include <vector>

namespace dialgrove::platform {

struct RunningApplication {
  std::string bundleID; // empty when unknown
  std::string name;

  friend bool operator==(const RunningApplication &, const RunningApplication &) = default;
};

class RunningApplications {
public:
  virtual ~RunningApplications() = default;

  // The applications running now, in the system's order; empty when none can be seen.
  virtual std::vector<RunningApplication> list() = 0;
};

} // namespace dialgrove::platform
