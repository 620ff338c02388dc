#include "companion/AdoptionStore.h"
#include "core/UUID.h"
#include "platform/StandardPaths.h"
#include "runtime/Published.h"

#include "../platform/linux/AtomicFile.h" // bad: not written from src/
#include "platform/fake/UserDefaults.h"   // bad: a backend
#include "platform/linux/AtomicFile.h"    // bad: a backend

#include <QtCore/QString> // bad: Qt
#include <sys/stat.h>     // bad: an OS header

#include <filesystem>

#if defined(__APPLE__)   // bad: a platform branch
#elif defined(__linux__) // bad: a platform branch
#endif
