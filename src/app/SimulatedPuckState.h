#pragma once
// What the simulated puck keeps of its adoption across runs, as a real puck keeps it across power
// cycles: whether it is adopted, the model it was told, the host's name and identifier. Stored as
// one JSON text under one key of the user defaults the simulated session runs on, so that it is
// written whole with each change; a value that does not read back as such counts as never
// adopted.

#include "platform/UserDefaults.h"
#include "platform/fake/SimulatedPuck.h"

namespace dialgrove::app {

namespace SimulatedPuckState {

inline constexpr const char *key = "com.halvorsine.dialgrove.simulatedPuck.adoption";

// Puts the stored adoption into `options` (their deviceInfo and adoptedHostID); leaves them as
// they are when nothing valid is stored.
void load(const platform::UserDefaults &defaults, platform::fake::SimulatedPuck::Options &options);

// Stores the puck's adoption as it stands now; false when the defaults refused the write.
bool save(platform::UserDefaults &defaults, const platform::fake::SimulatedPuck &puck);

} // namespace SimulatedPuckState

} // namespace dialgrove::app
