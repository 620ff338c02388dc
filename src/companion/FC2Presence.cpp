#include "companion/FC2Presence.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace dialgrove::FC2Presence {

namespace {

bool containsMarker(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find(marker) != std::string::npos;
}

} // namespace

bool isFocusriteControl(const platform::RunningApplication &application) {
  return containsMarker(application.bundleID) || application.name == applicationName ||
         containsMarker(application.name);
}

bool isFocusriteControlRunning(platform::RunningApplications &applications) {
  const auto running = applications.list();
  return std::any_of(running.begin(), running.end(), isFocusriteControl);
}

} // namespace dialgrove::FC2Presence
