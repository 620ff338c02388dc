#pragma once
// `fc2-emulator dns-sd --announcement FILE -B|-L ...`: the stand-in for the DNS-SD command-line
// tool. It prints what macOS's dns-sd prints for a browse or a lookup of the emulator's service,
// flushed at once, follows the announcement file while it runs (Add / Rmv as it appears and goes),
// and runs until it is killed, as the real tool does, but never longer than a minute so a
// forgotten one ends by itself.

#include <span>

namespace dialgrove::fc2emulator {

// Takes the arguments after "dns-sd"; returns the exit status (2 for a usage error).
int runDNSSDStandIn(std::span<char *const> arguments);

} // namespace dialgrove::fc2emulator
