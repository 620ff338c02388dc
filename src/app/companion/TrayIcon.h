#pragma once
// The menu-bar item on a Linux desktop: a QSystemTrayIcon showing the menu-bar image (or the
// drawn dial symbol the controller names), a badge while an unadopted puck is connected, and
// the subtitle as its tooltip. A click opens the popover as a frameless panel beside the icon
// (at the pointer when the tray gives no geometry, as StatusNotifierItem hosts do), and the panel
// closes when the focus goes elsewhere or the icon is clicked again; a context
// menu offers "Show Dialgrove Companion" and "Quit" for hosts that never forward left clicks.
// Without a tray the popover opens as a normal window at start, and the icon is added once a
// tray appears (StatusNotifierItem or XEmbed, looked for every 2 s). On Wayland, where a client
// cannot place its windows, the icon is added all the same and the popover opens as a normal
// window. Main thread only.

#include "platform/TrayHost.h"
#include "ui/PopoverViewModel.h"
#include "ui/PopoverWindow.h"
#include "ui/TessalumenIcons.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace dialgrove::app {

class AppController;

class TrayIcon final : public QObject {
  Q_OBJECT

public:
  // `trayHost` says when the desktop has a tray; it outlives the icon.
  TrayIcon(AppController &controller, ui::TessalumenIcons &icons, platform::TrayHost &trayHost);
  ~TrayIcon() override;

  // Puts the icon in the tray, or opens the popover as a window when there is none.
  void start();
  void showPopover();
  bool trayShown() const { return tray_ && tray_->isVisible(); }
  // Why the popover cannot be shown (its QML did not load), or absent.
  std::optional<std::string> popoverLoadFailure() const { return popover_->loadFailure(); }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  bool trayAvailable();
  void toggleFromIcon();
  void refresh();
  void createTray();
  void hidePopover();
  std::optional<std::filesystem::path> chooseFirmwareFile();

  AppController &controller_;
  ui::TessalumenIcons &icons_;
  platform::TrayHost &trayHost_;
  ui::PopoverViewModel viewModel_;
  std::unique_ptr<ui::PopoverWindow> popover_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QMenu> menu_;
  QTimer trayWatch_;
  // Since the panel's first frame on the screen, and since it last went (by a click on the icon
  // or by the focus going elsewhere).
  QElapsedTimer shownAt_;
  QElapsedTimer hiddenAt_;
  // While the firmware file dialog is up the panel keeps its place.
  bool dialogOpen_ = false;
  // The symbol name and badge the icon was last drawn with.
  std::string shownSymbol_;
  runtime::Subscription subscription_;
};

} // namespace dialgrove::app
