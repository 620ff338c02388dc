// Everything core may include, and a conditional that is not about the platform.
#pragma once

#include "core/Hex.h"

#include <expat.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

#if __has_include(<expected>)
#include <expected>
#endif
