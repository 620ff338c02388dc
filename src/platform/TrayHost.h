#pragma once
// Whether the desktop has a place to show a tray icon now. The tray application asks at start
// and, while there is none, again every few seconds, and adds its icon once there is one: a
// desktop's tray can start after the applications of the session do. Main thread only; one
// query blocks for at most about half a second.

namespace dialgrove::platform {

class TrayHost {
public:
  virtual ~TrayHost() = default;

  // True while a tray that shows icons is there.
  virtual bool present() = 0;
  // True while a compositing manager runs: windows beside the tray can be translucent, with
  // rounded corners and shadows.
  virtual bool compositing() = 0;
};

} // namespace dialgrove::platform
