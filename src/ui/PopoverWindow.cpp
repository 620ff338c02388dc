#include "ui/PopoverWindow.h"

#include "ui/ThemeIcons.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScreen>
#include <QSurfaceFormat>

#include <algorithm>

namespace dialgrove::ui {

PopoverWindow::PopoverWindow(PopoverViewModel &viewModel, TessalumenIcons &icons) {
  setTitle("Dialgrove Companion");
  // The window's size is set here, from the content's and the screen's; the QML fills it.
  setResizeMode(QQuickView::SizeRootObjectToView);
  QVariantMap iconURLs{{"logo", ""}, {"puck", ""}};
  if (const auto &logo = icons.headerLogo() ? icons.headerLogo() : icons.appIcon())
    iconURLs["logo"] = "qrc" + *logo;
  if (const auto &puck = icons.puckBlack())
    iconURLs["puck"] = "qrc" + *puck;
  engine()->addImageProvider("icon", new ThemeIcons); // the engine owns it
  rootContext()->setContextProperty("vm", &viewModel);
  rootContext()->setContextProperty("icons", iconURLs);
  setSource(QUrl("qrc:/qml/Popover.qml"));
  applyLook();
  if (QQuickItem *root = rootObject()) {
    connect(root, SIGNAL(closeRequested()), this, SIGNAL(closeRequested()));
    // Content that grows or shrinks while shown: bounded and placed again.
    QQmlProperty(root, "contentHeight").connectNotifySignal(this, SLOT(refit()));
    QQmlProperty(root, "implicitWidth").connectNotifySignal(this, SLOT(refit()));
  }
  resize(contentSize());
  // The desktop switching between light and dark: the QML follows the palette by itself, the
  // window behind it is redone here.
  qApp->installEventFilter(this);
}

bool PopoverWindow::eventFilter(QObject *watched, QEvent *event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
    applyLook();
  return QQuickView::eventFilter(watched, event);
}

void PopoverWindow::setComposited(bool composited) {
  composited_ = composited;
  if (composited && !handle()) {
    // A translucent surface, for the rounded corners and the shadow; only before it is made.
    QSurfaceFormat surface = format();
    surface.setAlphaBufferSize(8);
    setFormat(surface);
  }
  applyLook();
}

void PopoverWindow::applyLook() {
  // The rounded look needs a translucent window; a normal window keeps its square frame.
  const bool translucent = composited_ && panel_ && format().alphaBufferSize() > 0;
  setColor(translucent ? QColor(Qt::transparent) : QGuiApplication::palette().window().color());
  if (QQuickItem *root = rootObject())
    root->setProperty("composited", translucent);
}

QSize PopoverWindow::contentSize() const {
  const QQuickItem *root = rootObject();
  if (!root)
    return {};
  return QSize(qRound(root->implicitWidth()), qRound(root->property("contentHeight").toReal()));
}

std::optional<std::string> PopoverWindow::loadFailure() const {
  if (status() != QQuickView::Error && rootObject() != nullptr)
    return std::nullopt;
  return loadFailureText(errors());
}

std::string PopoverWindow::loadFailureText(const QList<QQmlError> &errors) {
  if (errors.isEmpty())
    return "its QML made no window content";
  // Qt names a module it cannot import as `module "QtQuick.Controls" is not installed` or
  // `module "QtQuick.Controls" plugin "qtquickcontrols2plugin" not found`.
  static const QRegularExpression moduleName(R"re(module "([A-Za-z_][\w.]*)")re");
  const QString first = errors.front().toString().trimmed();
  for (const QQmlError &error : errors) {
    const auto match = moduleName.match(error.description());
    if (match.hasMatch())
      return ("the QML module " + match.captured(1) + " could not be loaded (" +
              error.toString().trimmed() + ")")
          .toStdString();
  }
  return ("its QML failed to load (" + first + ")").toStdString();
}

void PopoverWindow::showAsPanel(QRect anchor) {
  anchor_ = anchor;
  if (!isVisible()) {
    panel_ = true;
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    applyLook();
  }
  fit();
  show();
}

void PopoverWindow::showAsWindow() {
  if (!isVisible()) {
    panel_ = false;
    setFlags(Qt::Window);
    applyLook();
  }
  fit();
  show();
}

void PopoverWindow::refit() {
  if (isVisible())
    fit();
}

QRect PopoverWindow::availableArea(QPoint near) const {
  QScreen *where = QGuiApplication::screenAt(near);
  if (!where)
    where = screen() ? screen() : QGuiApplication::primaryScreen();
  return where ? where->availableGeometry() : QRect(0, 0, 1280, 800);
}

void PopoverWindow::fit() {
  const QSize content = contentSize();
  if (content.isEmpty())
    return;
  if (panel_) {
    setGeometry(panelGeometry(content, anchor_, availableArea(anchor_.center())));
    return;
  }
  const QPoint near = isVisible() ? geometry().center() : QCursor::pos();
  resize(windowSize(content, availableArea(near)));
}

QRect PopoverWindow::panelGeometry(QSize content, QRect anchor, QRect area) {
  const int areaTop = area.y() + screenMargin;
  const int areaBottom = area.y() + area.height() - screenMargin; // one past the last row
  const int belowTop = std::max(anchor.y() + anchor.height() + iconGap, areaTop);
  const int aboveBottom = std::min(anchor.y() - iconGap, areaBottom);
  const int roomBelow = std::max(0, areaBottom - belowTop);
  const int roomAbove = std::max(0, aboveBottom - areaTop);
  int height = 0;
  int y = 0;
  if (content.height() <= roomBelow || roomBelow >= roomAbove) {
    height = std::min(content.height(), roomBelow);
    y = belowTop;
  } else {
    height = std::min(content.height(), roomAbove);
    y = aboveBottom - height;
  }
  // An anchor so close to an edge that neither side has room: the whole height of the area.
  const int usable = std::max(1, areaBottom - areaTop);
  if (height < std::min(content.height(), usable / 4)) {
    height = std::min(content.height(), usable);
    y = std::clamp(y, areaTop, areaBottom - height);
  }
  const int width = content.width();
  const int left = area.x() + screenMargin;
  const int right = area.x() + area.width() - screenMargin - width;
  const int x = std::clamp(anchor.center().x() - width / 2, left, std::max(left, right));
  return QRect(x, y, width, std::max(1, height));
}

QSize PopoverWindow::windowSize(QSize content, QRect area) {
  const int room = area.height() - 2 * screenMargin - windowFrameAllowance;
  return QSize(content.width(), std::max(1, std::min(content.height(), room)));
}

} // namespace dialgrove::ui
