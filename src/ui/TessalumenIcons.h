#pragma once
// The application's images, each loaded the first time it is asked for from the resources under
// a root folder (":/icons" in the application) and then kept. Each image is tried by its
// resource names in order; absent when none of its files loads. Main thread only.

#include <QIcon>
#include <QString>

#include <optional>
#include <string>

namespace dialgrove::ui {

class TessalumenIcons {
public:
  static constexpr int menuBarPoints = 18;

  explicit TessalumenIcons(QString root = QStringLiteral(":/icons"));

  // "MenuBarIcon.png" and "MenuBarIcon@2x.png": every one that loads, as one 18-point icon.
  const std::optional<QIcon> &menuBar();
  // "AppIcon-1024.png", then "AppIcon.icns": the first that loads, as its resource path.
  const std::optional<QString> &appIcon();
  // "LogoHeader-1024.png", then "LogoHeader.png".
  const std::optional<QString> &headerLogo();
  // "puck-black.png".
  const std::optional<QString> &puckBlack();

  // The tray icon at 18 and 36 pixels: each size from the menu-bar bitmap drawn for it (the
  // other one scaled when only one loaded), else the dial symbol `symbolName` drawn; with a
  // badge in its top-right corner when asked.
  QIcon trayIcon(const std::string &symbolName, bool badge);

private:
  std::optional<QString> firstReadable(std::initializer_list<const char *> names) const;

  QString root_;
  std::optional<std::optional<QIcon>> menuBar_;
  std::optional<std::optional<QString>> appIcon_, headerLogo_, puckBlack_;
};

} // namespace dialgrove::ui
