#include "app/companion/TrayIcon.h"

#include "app/companion/AppController.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QStyleHints>

#include <algorithm>

namespace dialgrove::app {

namespace {

constexpr int trayWatchMilliseconds = 2000;
// A click on the tray icon takes the focus from the panel on its press and arrives as an
// activation on its release; a slow click stays well within this.
constexpr int iconClickMilliseconds = 400;

// Wayland gives a client no way to place its window, so the popover cannot sit beside the icon.
bool panelPlacementPossible() {
  return !QGuiApplication::platformName().startsWith("wayland");
}

} // namespace

TrayIcon::TrayIcon(AppController &controller, ui::TessalumenIcons &icons,
                   platform::TrayHost &trayHost)
    : controller_(controller), icons_(icons), trayHost_(trayHost),
      viewModel_(controller.popover()) {
  popover_ = std::make_unique<ui::PopoverWindow>(viewModel_, icons);
  controller.keyboardFocus().watchShown(popover_.get());
  // The desktop switching between light and dark: the drawn tray symbol is redone.
  qApp->installEventFilter(this);
  // A panel closes when the user clicks elsewhere, as a menu-bar popover does.
  connect(popover_.get(), &QWindow::activeChanged, this, [this] {
    if (popover_->isPanel() && !popover_->isActive() && popover_->isVisible() && !dialogOpen_)
      hidePopover();
  });
  // Escape: closed, unless there is no icon to open it again from.
  connect(popover_.get(), &ui::PopoverWindow::closeRequested, this, [this] {
    if (tray_)
      hidePopover();
  });
  connect(popover_.get(), &QQuickWindow::frameSwapped, this, [this] {
    if (!shownAt_.isValid())
      shownAt_.start();
  });

  controller.chooseFirmwareFile = [this] { return chooseFirmwareFile(); };
  controller.quit = [] { QCoreApplication::quit(); };
  controller.popoverShown = [this] { return popover_->isVisible(); };

  menu_ = std::make_unique<QMenu>();
  menu_->addAction("Show Dialgrove Companion", this, [this] { showPopover(); });
  menu_->addAction("Quit", [] { QCoreApplication::quit(); });

  subscription_ = controller.changed.connect([this] { refresh(); });
  trayWatch_.setInterval(trayWatchMilliseconds);
  connect(&trayWatch_, &QTimer::timeout, this, [this] {
    if (trayAvailable()) {
      trayWatch_.stop();
      createTray();
    }
  });
}

TrayIcon::~TrayIcon() {
  controller_.popoverShown = nullptr;
}

bool TrayIcon::eventFilter(QObject *watched, QEvent *event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
    shownSymbol_.clear(); // drawn in the palette's colours
    refresh();
  }
  return QObject::eventFilter(watched, event);
}

// Qt settles once per process, at its first tray call, whether it will use a StatusNotifierWatcher;
// asked while none is there, it never uses one that appears later. So Qt is asked only once the
// desktop's tray is seen.
bool TrayIcon::trayAvailable() {
  return trayHost_.present() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::start() {
  if (trayAvailable()) {
    createTray();
    return;
  }
  showPopover();
  trayWatch_.start();
}

void TrayIcon::createTray() {
  if (tray_)
    return;
  tray_ = std::make_unique<QSystemTrayIcon>();
  tray_->setContextMenu(menu_.get());
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
              toggleFromIcon();
          });
  refresh();
  tray_->show();
}

// The controller changes with every knob message; the icon is drawn again, and the tray told,
// only when what it shows changed.
void TrayIcon::refresh() {
  if (!tray_)
    return;
  const std::string symbol =
      controller_.menuBarIconName() + (controller_.showsBadge() ? "+badge" : "");
  if (symbol != shownSymbol_) {
    tray_->setIcon(icons_.trayIcon(controller_.menuBarIconName(), controller_.showsBadge()));
    shownSymbol_ = symbol;
  }
  const QString toolTip = QString::fromStdString("Zerin TX \u2014 Dialgrove Companion\n" +
                                                 controller_.popover().connectionSubtitle());
  if (toolTip != tray_->toolTip())
    tray_->setToolTip(toolTip);
}

// The file dialog takes the focus from the panel, which stays open under it (the upload and its
// result show there) and has the focus back when it closes. It opens in Downloads, where a
// firmware file usually is, or the home folder.
std::optional<std::filesystem::path> TrayIcon::chooseFirmwareFile() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir())
    folder = QDir::homePath();
  QFileDialog dialog(nullptr, "Choose Zerin TX Firmware (.bin)", folder, "Firmware image (*.bin)");
  dialog.setObjectName("firmwareDialog");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Above the panel, which stays above other windows.
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint, popover_->isPanel());
  dialog.winId();
  if (QWindow *window = dialog.windowHandle())
    window->setTransientParent(popover_.get());
  dialogOpen_ = true;
  const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  dialogOpen_ = false;
  if (popover_->isVisible()) {
    popover_->raise();
    popover_->requestActivate();
  }
  if (!chosen)
    return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
}

void TrayIcon::hidePopover() {
  popover_->hide();
  hiddenAt_.start();
}

// One user's click on the icon may arrive as more than one activation: trays report a double
// click as two or three (GTK's StatusNotifierItem hosts send one for each press and one for the
// double click), and the press that took the focus from the panel already closed it. Those that
// come within the double-click time of the panel appearing or going belong to the click that did
// it, and are dropped. The panel's appearance counts from its first frame on the screen: the
// first showing can keep the loop busy long enough for the rest of a double click to queue up.
void TrayIcon::toggleFromIcon() {
  const qint64 sameClick =
      std::max(iconClickMilliseconds, QGuiApplication::styleHints()->mouseDoubleClickInterval());
  if (popover_->isVisible()) {
    if (!shownAt_.isValid() || shownAt_.elapsed() < sameClick)
      return;
    hidePopover();
  } else if (!hiddenAt_.isValid() || hiddenAt_.elapsed() >= sameClick) {
    showPopover();
  }
}

void TrayIcon::showPopover() {
  controller_.popover().appeared();
  shownAt_.invalidate();
  // Without an icon to open it from, or where it cannot be placed, it is a normal window.
  if (!tray_ || !panelPlacementPossible()) {
    popover_->showAsWindow();
  } else {
    // Rounded and shadowed where a compositor can draw that; square with a border otherwise.
    popover_->setComposited(trayHost_.compositing());
    // On StatusNotifierItem hosts the geometry is empty: the pointer is where the icon was.
    QRect anchor = tray_->geometry();
    if (anchor.isEmpty())
      anchor = QRect(QCursor::pos(), QSize(1, 1));
    popover_->showAsPanel(anchor);
  }
  popover_->raise();
  popover_->requestActivate();
}

} // namespace dialgrove::app
