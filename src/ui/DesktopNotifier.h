#pragma once
// What reaches the desktop's notifications while the popover is closed: a pairing with
// Focusrite Control 2 approved, declined or failed; a firmware update installed or failed (over
// the puck's Wi-Fi, or uploaded over HTTP); a new puck ready to adopt. It reads the same
// snapshots as the popover (PopoverInputs) and notifies on the change, once; while the popover
// is shown the user sees the change there, and nothing is sent. Loop thread only.

#include "platform/Notifications.h"
#include "ui/PopoverModel.h"

#include <optional>
#include <string>

namespace dialgrove::ui {

class DesktopNotifier {
public:
  explicit DesktopNotifier(platform::Notifications &notifications);

  // A new snapshot of the components; `popoverShown` while the user has the popover open.
  void update(const PopoverInputs &inputs, bool popoverShown);

private:
  void notify(std::string summary, std::string body);
  void pairingChanged(const PopoverInputs &in);
  void firmwareChanged(const PopoverInputs &in);

  platform::Notifications &notifications_;
  std::optional<PopoverInputs> last_;
  bool popoverShown_ = false;
  // The firmware version when an update over the puck's Wi-Fi began; absent when none runs.
  std::optional<std::string> installingFrom_;
};

} // namespace dialgrove::ui
