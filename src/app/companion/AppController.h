#pragma once
// The tray application: every long-lived component made once by the composition root
// (CompanionComponents) on the real backends (CompanionServices), the menu-bar click monitor
// installed before they start, and every change of the puck central and of the FC2 link re-emitted
// as `changed`. It also owns the popover's view model, bound to the components through adapters
// (snapshot() and makeActions(), the one place where the view meets the components). Main thread
// only; create it after the QApplication. Nothing is torn down early: members go in reverse order
// at exit.
//
// The environment variable DIALGROVE_SIMULATED_PUCK=1 puts the simulated puck (in memory,
// adoption not stored) in place of Bluetooth, for trying the application without a knob;
// DIALGROVE_DNS_SD_TOOL names the DNS-SD browse tool that finds FC2 (a stand-in's, in the demo).

#include "app/CompanionComponents.h"
#include "app/CompanionServices.h"
#include "companion/MacWiFiDetector.h"
#include "companion/PuckCentral.h"
#include "platform/linux/LoginItem.h"
#include "platform/linux/Notifications.h"
#include "runtime/Signal.h"
#include "ui/DesktopNotifier.h"
#include "ui/MenuBarKeyboardFocus.h"
#include "ui/PopoverModel.h"

#include <memory>
#include <string>
#include <vector>

namespace dialgrove::app {

class AppController {
public:
  // The components' services must outlive the controller.
  explicit AppController(CompanionServices &services);
  AppController(const AppController &) = delete;
  AppController &operator=(const AppController &) = delete;
  ~AppController();

  runtime::Signal<> changed;

  // The fallback symbol's name when the menu-bar image is missing.
  std::string menuBarIconName() const;
  bool showsBadge() const { return components_.puckCentral().isUnadoptedPuckConnected(); }

  ui::PopoverModel &popover() { return *popover_; }
  ui::MenuBarKeyboardFocus &keyboardFocus() { return keyboardFocus_; }
  PuckCentral &puckCentral() { return components_.puckCentral(); }

  // Hands the chosen firmware file to the model; the tray window sets it (a dialog needs a
  // parent window).
  std::function<std::optional<std::filesystem::path>()> chooseFirmwareFile;
  std::function<void()> quit;
  // Whether the popover is on the screen; the tray window sets it. Notifications go out only
  // while it is not.
  std::function<bool()> popoverShown;

private:
  ui::PopoverInputs snapshot() const;
  // A new snapshot for the popover and the desktop's notifications.
  void refreshViews();
  ui::PopoverActions makeActions();

  CompanionServices &services_;
  CompanionComponents components_;
  std::unique_ptr<platform::linux::LoginItem> loginItem_;
  ui::MenuBarKeyboardFocus keyboardFocus_;
  std::unique_ptr<ui::PopoverModel> popover_;
  std::unique_ptr<platform::linux::Notifications> notifications_;
  std::unique_ptr<ui::DesktopNotifier> notifier_;
  std::vector<runtime::Subscription> cancellables_;
};

} // namespace dialgrove::app
