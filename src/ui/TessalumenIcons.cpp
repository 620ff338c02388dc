#include "ui/TessalumenIcons.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace dialgrove::ui {

namespace {

// The dial symbols drawn as the application's knob motif: a ring and a pointer whose angle and
// colour follow the state (low: grey, high: green, medium: the accent, with the badge).
QPixmap drawnSymbol(const std::string &name, int pixels) {
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QColor tint(0x8e, 0x95, 0x9c);
  double angle = -120;
  if (name == "dial.high.fill") {
    tint = QColor(0x2c, 0xe6, 0x6b);
    angle = 60;
  } else if (name == "dial.medium.fill") {
    tint = QGuiApplication::palette().highlight().color();
    angle = 0;
  }
  const double s = pixels;
  p.setPen(QPen(tint, s / 9, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76), -45 * 16, 270 * 16);
  p.translate(s / 2, s / 2);
  p.rotate(angle);
  p.drawLine(QPointF(0, 0), QPointF(0, -s * 0.28));
  return pixmap;
}

} // namespace

TessalumenIcons::TessalumenIcons(QString root) : root_(std::move(root)) {}

std::optional<QString>
TessalumenIcons::firstReadable(std::initializer_list<const char *> names) const {
  for (const char *name : names) {
    const QString path = root_ + "/" + QString::fromUtf8(name);
    QImageReader reader(path);
    if (reader.canRead() && !reader.read().isNull())
      return path;
  }
  return std::nullopt;
}

const std::optional<QIcon> &TessalumenIcons::menuBar() {
  if (!menuBar_) {
    QIcon icon;
    for (const char *name : {"MenuBarIcon.png", "MenuBarIcon@2x.png"}) {
      QPixmap pixmap(root_ + "/" + QString::fromUtf8(name));
      if (pixmap.isNull())
        continue;
      // Each bitmap stands for the same 18-point image at its own pixel density.
      pixmap.setDevicePixelRatio(static_cast<double>(pixmap.width()) / menuBarPoints);
      icon.addPixmap(pixmap);
    }
    menuBar_ = icon.isNull() ? std::nullopt : std::optional<QIcon>(icon);
  }
  return *menuBar_;
}

const std::optional<QString> &TessalumenIcons::appIcon() {
  if (!appIcon_)
    appIcon_ = firstReadable({"AppIcon-1024.png", "AppIcon.icns"});
  return *appIcon_;
}

const std::optional<QString> &TessalumenIcons::headerLogo() {
  if (!headerLogo_)
    headerLogo_ = firstReadable({"LogoHeader-1024.png", "LogoHeader.png"});
  return *headerLogo_;
}

const std::optional<QString> &TessalumenIcons::puckBlack() {
  if (!puckBlack_)
    puckBlack_ = firstReadable({"puck-black.png"});
  return *puckBlack_;
}

QIcon TessalumenIcons::trayIcon(const std::string &symbolName, bool badge) {
  QIcon icon;
  for (const int pixels : {menuBarPoints, menuBarPoints * 2}) {
    QPixmap base;
    if (menuBar()) {
      // Asked by points and density, the icon answers with the bitmap made for that density,
      // whatever the screen's own scale.
      base = menuBar()->pixmap(QSize(menuBarPoints, menuBarPoints),
                               static_cast<double>(pixels) / menuBarPoints);
      base.setDevicePixelRatio(1);
      if (base.width() != pixels || base.height() != pixels)
        base = base.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else {
      base = drawnSymbol(symbolName, pixels);
    }
    if (badge) {
      QPainter p(&base);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QGuiApplication::palette().highlight());
      const double r = pixels / 6.0;
      p.drawEllipse(QPointF(pixels - r, r), r, r);
    }
    icon.addPixmap(base);
  }
  return icon;
}

} // namespace dialgrove::ui
