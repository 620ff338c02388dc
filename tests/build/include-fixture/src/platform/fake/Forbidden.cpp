#include "platform/UserDefaults.h"
#include "platform/fake/UserDefaults.h"

#include "companion/AdoptionStore.h" // bad: a layer above
#include "platform/linux/HostInfo.h" // bad: a backend beside

#include <sys/stat.h>
