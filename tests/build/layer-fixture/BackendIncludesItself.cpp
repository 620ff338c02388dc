// Compiles: a backend sees the interface it implements and its own folder.
#include "platform/UserDefaults.h"
#include "platform/fake/UserDefaults.h"
#include "runtime/Loop.h"
