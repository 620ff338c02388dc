#pragma once

#include "core/Expected.h"
#include "platform/HostInfo.h"
#include "runtime/Signal.h"

#include "companion/AdoptionStore.h" // bad: a layer above
#include "platform/linux/HostInfo.h" // bad: a backend

#if defined(__linux__) // bad: a platform branch
#endif
