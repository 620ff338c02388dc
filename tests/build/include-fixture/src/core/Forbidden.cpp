// Lines marked "bad" are what the check must report, and nothing else.
#include "core/Allowed.h"

#include "Allowed.h"                 // bad: not written from src/
#include "companion/AdoptionStore.h" // bad: a layer above
#include "runtime/Published.h"       // bad: a layer above

#include <QObject>    // bad: Qt
#include <sys/stat.h> // bad: an OS header
#include <unistd.h>   // bad: an OS header

#ifdef _WIN32 // bad: a platform branch
#endif
