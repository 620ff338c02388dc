#include "ui/TessalumenIcons.h"

#include <QImageReader>
#include <QPixmap>

namespace dialgrove::ui {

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

} // namespace dialgrove::ui
