// Compiles: companion sees core, the runtime and the platform interface.
#include "core/Hex.h"
#include "platform/UserDefaults.h"
#include "runtime/Loop.h"
