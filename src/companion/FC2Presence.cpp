#include "companion/FC2Presence.h"

#include "core/UTF8Text.h"

#include <algorithm>
#include <string>

namespace dialgrove::FC2Presence {

namespace {

// ASCII case only: the locale's idea of case must not decide what counts as FC2.
bool containsMarker(std::string_view text) {
  return UTF8Text::asciiLowercased(text).find(marker) != std::string::npos;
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
