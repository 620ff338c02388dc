// A backend implements the interface with whatever its system offers.
#include "core/Hex.h"
#include "platform/UserDefaults.h"
#include "platform/linux/UserDefaults.h"
#include "runtime/Loop.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#ifdef __linux__
#endif
