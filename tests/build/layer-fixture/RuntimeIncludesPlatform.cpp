// Must not compile: the runtime does not see the platform interface.
#include "platform/UserDefaults.h"
