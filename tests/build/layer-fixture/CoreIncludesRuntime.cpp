// Must not compile: core does not see the runtime.
#include "runtime/Loop.h"
