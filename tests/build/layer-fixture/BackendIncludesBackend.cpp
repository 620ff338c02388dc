// Must not compile: a backend does not see the backend beside it.
#include "platform/linux/UserDefaults.h"
