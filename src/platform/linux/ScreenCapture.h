#pragma once
// Screen capture on X11 through xcb. Each call opens its own connection to the display and
// closes it before returning, so the object holds no connection state, a display that comes or
// goes between calls is handled, and calls may be made from several threads at once.
//
// Top-level windows are found as a window manager leaves them: a child of the root window that
// carries WM_STATE, else its descendant (its frame's client) that does, else, with no window
// manager, the root child itself. Captures go through the Composite extension when the server
// has it, so covered and partly off-screen windows come out whole; without it the visible part
// is read directly from the window.

#include "platform/ScreenCapture.h"

#include <optional>
#include <string>

namespace dialgrove::platform::linux {

class ScreenCapture final : public platform::ScreenCapture {
public:
  // `display` as in DISPLAY (":0"); absent: the DISPLAY of the environment.
  explicit ScreenCapture(std::optional<std::string> display = std::nullopt);

  ScreenCaptureAccess preflightAccess() override;
  ScreenCaptureAccess requestAccess() override;
  WindowList onScreenWindows() override;
  Capture captureWindow(std::uint64_t id) override;
  std::string description() const override;

private:
  std::optional<std::string> display_;
};

} // namespace dialgrove::platform::linux
