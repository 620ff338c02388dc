#pragma once
// Running applications from the process list (/proc): see platform/RunningApplications.h for
// what bundleID and name hold. A process that ends during the scan is skipped.

#include "platform/RunningApplications.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace dialgrove::platform::linux {

class RunningApplications final : public platform::RunningApplications {
public:
  // procRoot: where the process folders are (tests point it at a folder of their own).
  explicit RunningApplications(std::filesystem::path procRoot = "/proc");

  std::vector<RunningApplication> list() override;

  // The entry for one process from its command name (comm, without the newline), its argument
  // block (cmdline: NUL-separated) and its executable's path when readable; absent for a kernel
  // thread or a zombie, which have neither arguments nor an executable.
  static std::optional<RunningApplication> entry(std::string_view comm, std::string_view cmdline,
                                                 std::optional<std::string> executable);

private:
  std::filesystem::path procRoot_;
};

} // namespace dialgrove::platform::linux
