/*
 * Maps each connection kind to a fixed name; the returned views point at string literals, so they
 * stay valid for the whole run.
 */
#include "companion/PuckConnectionState.h"

namespace dialgrove {

std::string_view name(PuckConnectionState::Kind kind) {
  switch (kind) {
  case PuckConnectionState::Kind::bluetoothUnavailable:
    return "bluetoothUnavailable";
  case PuckConnectionState::Kind::scanning:
    return "scanning";
  case PuckConnectionState::Kind::reconnecting:
    return "reconnecting";
  case PuckConnectionState::Kind::connecting:
    return "connecting";
  case PuckConnectionState::Kind::connected:
    return "connected";
  case PuckConnectionState::Kind::otaModeRequested:
    return "otaModeRequested";
  }
  // Reached only when kind holds no declared enumerator.
  return "unknown";
}

} // namespace dialgrove
