/*
 * Builds the set of backends behind a factory that returns a missing configuration folder as an
 * error, and ties the diagnostic log to their lifetime: installed on creation, flushed on
 * destruction.
 */
#include "app/CompanionServices.h"

#include "companion/TessalumenDiag.h"

namespace dialgrove::app {

Expected<std::unique_ptr<CompanionServices>, std::string> CompanionServices::create() {
  const platform::linux::StandardPaths paths;
  const auto file = platform::linux::UserDefaults::standardFile(paths);
  if (!file) {
    return Unexpected(std::string("no configuration folder (set HOME or XDG_CONFIG_HOME)"));
  }
  // The constructor is private, which std::make_unique cannot reach, so the object is made with
  // new.
  return std::unique_ptr<CompanionServices>(new CompanionServices(*file));
}

// paths and systemLog are declared before defaults and secrets, so both are ready when secrets and
// the diagnostics take them.
CompanionServices::CompanionServices(std::filesystem::path defaultsFile)
    : systemLog(std::make_shared<platform::linux::SystemLog>()), defaults(std::move(defaultsFile)),
      secrets(paths) {
  TessalumenDiag::install({TessalumenDiag::defaultPath(paths), systemLog, nullptr});
}

CompanionServices::~CompanionServices() {
  TessalumenDiag::flush();
}

std::unique_ptr<FC2RemoteClient>
CompanionServices::makeRemoteClient(FC2Discovery::Settings discovery,
                                    platform::UserDefaults *replacement) {
  return std::make_unique<FC2RemoteClient>(
      loop, sockets, FC2Discovery(processes, std::move(discovery)), background, secrets,
      replacement ? *replacement : defaults, *systemLog, qrReader);
}

} // namespace dialgrove::app
