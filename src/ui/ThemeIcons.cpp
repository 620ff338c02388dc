/*
 * Answers QML's image requests by icon name and optional colour. requestPixmap() splits the id,
 * icon() asks the desktop theme, and bundled() renders the SVG that serves as the theme's
 * fallback. That fallback is an argument to the theme lookup, so it is rendered on each request,
 * even when the theme has the icon.
 */
#include "ui/ThemeIcons.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace dialgrove::ui {

ThemeIcons::ThemeIcons(QString fallbackRoot)
    : QQuickImageProvider(QQuickImageProvider::Pixmap), fallbackRoot_(std::move(fallbackRoot)) {}

QIcon ThemeIcons::bundled(const QString &name, const QColor &tint) const {
  // Names come from the QML; only plain names are looked up among the bundled files.
  if (name.isEmpty() || name.contains('/') || name.contains(".."))
    return {};
  QFile file(fallbackRoot_ + "/" + name + ".svg");
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QString svg = QString::fromUtf8(file.readAll());
  // Lightness runs from 0 to 1: #cccccc (0.8) gets black marks, #008000 (0.25) gets white.
  const QColor knockout = tint.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
  svg.replace("currentColor", tint.name()).replace("#fff", knockout.name());
  QSvgRenderer renderer(svg.toUtf8());
  if (!renderer.isValid())
    return {};
  QIcon icon;
  for (const int pixels : {defaultPixels, defaultPixels * 2, defaultPixels * 4}) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // Painting must end before the image is converted below.
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

QIcon ThemeIcons::icon(const QString &name, const QColor &tint) const {
  return QIcon::fromTheme(name, bundled(name, tint));
}

QPixmap ThemeIcons::requestPixmap(const QString &id, QSize *size, const QSize &requestedSize) {
  const qsizetype slash = id.indexOf('/');
  const QString name = slash < 0 ? id : id.left(slash);
  const QColor tint = slash < 0 ? QColor(Qt::black) : QColor(id.mid(slash + 1));
  // Each missing side falls back by itself: 24 by 0 becomes 24 by 16.
  const QSize pixels(requestedSize.width() > 0 ? requestedSize.width() : defaultPixels,
                     requestedSize.height() > 0 ? requestedSize.height() : defaultPixels);
  QPixmap pixmap;
  const QIcon found = icon(name, tint.isValid() ? tint : QColor(Qt::black));
  if (!found.isNull())
    pixmap = found.pixmap(pixels, 1.0);
  if (pixmap.isNull()) {
    pixmap = QPixmap(pixels);
    pixmap.fill(Qt::transparent);
  } else if (pixmap.size() != pixels) {
    // The ratio is kept, so the result can be smaller than asked: a square icon requested at 32 by
    // 16 comes out 16 by 16.
    pixmap = pixmap.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  if (size)
    *size = pixmap.size();
  return pixmap;
}

} // namespace dialgrove::ui
