#pragma once
// Whether the companion starts when the user logs in. The backend registers or removes the
// application with the desktop's start-up mechanism; the popover's "Launch at Login" box shows
// isEnabled() and snaps back to it when a change fails. Main thread only.

#include "core/Expected.h"

#include <string>

namespace dialgrove::platform {

class LoginItem {
public:
  using Result = Expected<void, std::string>;

  virtual ~LoginItem() = default;

  // True while the application is registered to start at login.
  virtual bool isEnabled() const = 0;
  // Registers (true) or removes (false) the application; the error is a one-line description.
  virtual Result setEnabled(bool enabled) = 0;
};

} // namespace dialgrove::platform
