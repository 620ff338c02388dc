#include "app/companion/TrayIcon.h"

#include "app/companion/AppController.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QQmlContext>
#include <QScreen>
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
  popover_ = std::make_unique<QQuickView>();
  popover_->setTitle("Dialgrove Companion");
  popover_->setResizeMode(QQuickView::SizeViewToRootObject);
  popover_->setColor(QGuiApplication::palette().window().color());
  QVariantMap iconURLs{{"logo", ""}, {"puck", ""}};
  if (const auto &logo = icons.headerLogo() ? icons.headerLogo() : icons.appIcon())
    iconURLs["logo"] = "qrc" + *logo;
  if (const auto &puck = icons.puckBlack())
    iconURLs["puck"] = "qrc" + *puck;
  popover_->rootContext()->setContextProperty("vm", &viewModel_);
  popover_->rootContext()->setContextProperty("icons", iconURLs);
  popover_->setSource(QUrl("qrc:/qml/Popover.qml"));
  controller.keyboardFocus().watchShown(popover_.get());
  // The desktop switching between light and dark: the popover's QML follows its palette by
  // itself; the window behind it and the drawn tray symbol are redone here.
  qApp->installEventFilter(this);
  // A panel closes when the user clicks elsewhere, as a menu-bar popover does.
  connect(popover_.get(), &QWindow::activeChanged, this, [this] {
    if (!windowed_ && !popover_->isActive() && popover_->isVisible()) {
      popover_->hide();
      hiddenAt_.start();
    }
  });
  connect(popover_.get(), &QQuickWindow::frameSwapped, this, [this] {
    if (!shownAt_.isValid())
      shownAt_.start();
  });

  controller.chooseFirmwareFile = [this]() -> std::optional<std::filesystem::path> {
    const QString file = QFileDialog::getOpenFileName(nullptr, "Choose Zerin TX Firmware (.bin)",
                                                      QString(), "Firmware image (*.bin)");
    if (file.isEmpty())
      return std::nullopt;
    return std::filesystem::path(file.toStdString());
  };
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
    popover_->setColor(QGuiApplication::palette().window().color());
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

void TrayIcon::placePopover() {
  // Without an icon to open it from, or where it cannot be placed, it is a normal window. A
  // window that is up stays what it is until it is hidden.
  if (popover_->isVisible())
    return;
  windowed_ = !tray_ || !panelPlacementPossible();
  if (windowed_) {
    popover_->setFlags(Qt::Window);
    return;
  }
  popover_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // On StatusNotifierItem hosts the geometry is empty: the pointer is where the icon was.
  QRect anchor = tray_ ? tray_->geometry() : QRect();
  if (anchor.isEmpty())
    anchor = QRect(QCursor::pos(), QSize(1, 1));
  QScreen *screen = QGuiApplication::screenAt(anchor.center());
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  const QSize size = popover_->size();
  int x = anchor.center().x() - size.width() / 2;
  int y = anchor.bottom() + 6;
  if (y + size.height() > area.bottom())
    y = anchor.top() - 6 - size.height();
  x = std::clamp(x, area.left() + 4, std::max(area.left() + 4, area.right() - size.width() - 4));
  y = std::clamp(y, area.top() + 4, std::max(area.top() + 4, area.bottom() - size.height() - 4));
  popover_->setPosition(x, y);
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
    popover_->hide();
    hiddenAt_.start();
  } else if (!hiddenAt_.isValid() || hiddenAt_.elapsed() >= sameClick) {
    showPopover();
  }
}

void TrayIcon::showPopover() {
  controller_.popover().appeared();
  shownAt_.invalidate();
  placePopover();
  popover_->show();
  popover_->raise();
  popover_->requestActivate();
}

} // namespace dialgrove::app
