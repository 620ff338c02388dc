#pragma once
// Whether Focusrite Control 2 is running, for the knob's host status: an application whose
// identifier or name contains "focusrite" in any letter case, or whose name is exactly
// "Focusrite Control 2". The name counts as well as the identifier because on Linux a program
// started through a link or a wrapper shows its own name only there (its executable is the
// link's target).
//
// isFocusriteControlRunning() scans the running applications: it blocks for the scan (a few
// milliseconds) and may run on any thread.

#include "platform/RunningApplications.h"

#include <string_view>

namespace dialgrove::FC2Presence {

inline constexpr std::string_view applicationName = "Focusrite Control 2";
inline constexpr std::string_view marker = "focusrite";

// True when this application counts as Focusrite Control 2.
bool isFocusriteControl(const platform::RunningApplication &application);

// True when any running application counts as Focusrite Control 2; false for an empty list.
bool isFocusriteControlRunning(platform::RunningApplications &applications);

} // namespace dialgrove::FC2Presence
