#include "core/Expected.h"
#include "runtime/Loop.h"

#include "platform/UserDefaults.h" // bad: the interface sits above the runtime

#include <nlohmann/json.hpp> // bad: core's third-party headers are core's
#include <pthread.h>         // bad: an OS header

#include <thread>
