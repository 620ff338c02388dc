#pragma once
// The popover's symbols as the desktop's icon theme draws them, by their freedesktop names
// ("view-refresh", "dialog-warning", "network-wireless", ...), with a drawing of each bundled
// under ":/symbols" for desktops whose theme lacks it. QML asks for
// "image://icon/<name>/<#rrggbb>": the colour tints the bundled drawing (the theme's own icons
// keep theirs), and the marks cut into a filled symbol take black or white, whichever stands out
// from it. An unknown name gives an empty image. Made on the main thread; asked from any.

#include <QColor>
#include <QIcon>
#include <QQuickImageProvider>
#include <QString>

namespace dialgrove::ui {

class ThemeIcons final : public QQuickImageProvider {
public:
  static constexpr int defaultPixels = 16;

  explicit ThemeIcons(QString fallbackRoot = QStringLiteral(":/symbols"));

  QPixmap requestPixmap(const QString &id, QSize *size, const QSize &requestedSize) override;

  // The theme's icon of that name, else the bundled drawing in `tint`; null when neither exists.
  QIcon icon(const QString &name, const QColor &tint) const;

private:
  QIcon bundled(const QString &name, const QColor &tint) const;

  QString fallbackRoot_;
};

} // namespace dialgrove::ui
