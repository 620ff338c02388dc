/*
 * Maps each status kind to a string literal, so the returned view stays valid for the whole run.
 */
#include "core/FC2SyncStatus.h"

namespace dialgrove {

std::string_view name(FC2SyncStatus::Kind kind) noexcept {
  using Kind = FC2SyncStatus::Kind;
  switch (kind) {
  case Kind::denied:
    return "denied";
  case Kind::error:
    return "error";
  case Kind::focusriteNotRunning:
    return "focusriteNotRunning";
  case Kind::notPaired:
    return "notPaired";
  case Kind::requestingApproval:
    return "requestingApproval";
  case Kind::waitingForApproval:
    return "waitingForApproval";
  case Kind::scanningQR:
    return "scanningQR";
  case Kind::connecting:
    return "connecting";
  case Kind::synced:
    return "synced";
  }
  // Reached only by a value outside the enumerators; without a default branch, compilers can warn
  // about an unhandled kind.
  return "unknown";
}

} // namespace dialgrove
