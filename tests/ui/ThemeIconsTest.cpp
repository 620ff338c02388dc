// The popover's symbols: every name the QML asks for has a bundled drawing in the tint it is
// asked in, an icon theme that has the name wins over the drawing, and a name with neither gives
// an empty image instead of a failure. The QGuiApplication is the one PopoverViewTest.cpp makes.

#include "ui/ThemeIcons.h"

#include "TempFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace dialgrove::testing {
namespace {

// How many pixels of `image` are opaque, and how many of those are close to `colour`.
std::pair<int, int> coverage(const QImage &image, QColor colour) {
  int opaque = 0, tinted = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() < 250)
        continue;
      ++opaque;
      if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
              std::abs(pixel.blue() - colour.blue()) <
          30)
        ++tinted;
    }
  }
  return {opaque, tinted};
}

QImage request(ui::ThemeIcons &icons, const QString &id, int pixels) {
  QSize size;
  const QPixmap pixmap = icons.requestPixmap(id, &size, QSize(pixels, pixels));
  EXPECT_EQ(size, QSize(pixels, pixels)) << id.toStdString();
  return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Every symbol the popover's QML names.
QStringList namesInThePopover() {
  QFile qml(":/qml/Popover.qml");
  EXPECT_TRUE(qml.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(qml.readAll());
  QStringList names;
  const QRegularExpression named(
      R"re((?:name|symbol): (?:[^"\n]*\? )?"([a-z-]+)"(?: : "([a-z-]+)")?)re");
  for (auto match = named.globalMatch(text); match.hasNext();) {
    const auto found = match.next();
    for (int group = 1; group <= 2; ++group) {
      if (!found.captured(group).isEmpty() && !names.contains(found.captured(group)))
        names.append(found.captured(group));
    }
  }
  return names;
}

TEST(ThemeIcons, EveryPopoverSymbolHasABundledDrawingInItsTint) {
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  ui::ThemeIcons icons;
  const QStringList names = namesInThePopover();
  EXPECT_GE(names.size(), 10);
  for (const QString &name : names) {
    SCOPED_TRACE(name.toStdString());
    if (QIcon::hasThemeIcon(name))
      continue; // this machine's theme draws it
    for (const QColor tint : {QColor("#b3261e"), QColor("#3ddc84")}) {
      for (const int pixels : {16, 32}) {
        const auto [opaque, tinted] =
            coverage(request(icons, name + "/" + tint.name(), pixels), tint);
        EXPECT_GT(opaque, pixels * pixels / 32) << tint.name().toStdString() << " " << pixels;
        EXPECT_GT(tinted, opaque / 2) << tint.name().toStdString() << " " << pixels;
      }
    }
  }
}

TEST(ThemeIcons, TheDesktopsThemeWinsAndUnknownNamesGiveAnEmptyImage) {
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  TempFolder folder;
  const QDir root(QString::fromStdString(folder.path().string()));
  ASSERT_TRUE(root.mkpath("dialgrove-test/16x16/actions"));
  QFile index(root.filePath("dialgrove-test/index.theme"));
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  index.write("[Icon Theme]\nName=Dialgrove test\nDirectories=16x16/actions\n\n"
              "[16x16/actions]\nSize=16\nType=Fixed\n");
  index.close();
  QImage blue(16, 16, QImage::Format_ARGB32);
  blue.fill(QColor(0, 0, 255));
  ASSERT_TRUE(blue.save(root.filePath("dialgrove-test/16x16/actions/view-refresh.png")));

  const QStringList paths = QIcon::themeSearchPaths();
  const QString theme = QIcon::themeName();
  QIcon::setThemeSearchPaths({root.path()});
  QIcon::setThemeName("dialgrove-test");
  ui::ThemeIcons icons;
  const auto [opaque, fromTheme] = coverage(request(icons, "view-refresh/#ff0000", 16), Qt::blue);
  EXPECT_EQ(opaque, 256);
  EXPECT_EQ(fromTheme, 256);
  // Not in the theme: the bundled drawing.
  const auto [drawn, red] = coverage(request(icons, "dialog-warning/#ff0000", 16), Qt::red);
  EXPECT_GT(red, 0);
  QIcon::setThemeName(theme);
  QIcon::setThemeSearchPaths(paths);

  for (const char *id : {"no-such-symbol/#000000", "../qml/Popover/#000000", ""}) {
    const auto [none, unused] = coverage(request(icons, id, 16), Qt::black);
    EXPECT_EQ(none, 0) << id;
  }
}

} // namespace
} // namespace dialgrove::testing
