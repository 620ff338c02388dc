// Must not compile: companion sees the platform interface, not a backend.
#include "platform/linux/UserDefaults.h"
