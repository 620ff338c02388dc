// The tray icon's image from the menu-bar resources, or the drawn dial symbol without them, and
// the badge on either. The QGuiApplication is the one PopoverViewTest.cpp creates for the whole
// executable; the screen's scale is set per run (the ctest case scaled by two runs them too).

#include "ui/TessalumenIcons.h"

#include "TempFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>

#include <gtest/gtest.h>

#include <map>

namespace dialgrove::testing {
namespace {

// The icon's bitmap of `pixels` pixels, as a tray host is given it.
QImage bitmap(const QIcon &icon, int pixels) {
  return icon.pixmap(QSize(pixels, pixels), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

class TrayIconImage : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NE(QCoreApplication::instance(), nullptr); }

  QString root() const { return QString::fromStdString(folder_.path().string()); }

  void write(const char *name, int pixels, QColor colour) {
    QImage image(pixels, pixels, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(root() + "/" + name));
  }

  TempFolder folder_;
};

TEST_F(TrayIconImage, EachSizeComesFromTheBitmapMadeForItAndOneBitmapServesBoth) {
  write("MenuBarIcon.png", 18, Qt::green);
  write("MenuBarIcon@2x.png", 36, Qt::red);
  ui::TessalumenIcons both(root());
  const QIcon icon = both.trayIcon("dial.low", false);
  const QImage small = bitmap(icon, 18);
  const QImage large = bitmap(icon, 36);
  ASSERT_EQ(small.size(), QSize(18, 18));
  ASSERT_EQ(large.size(), QSize(36, 36));
  // Not the 18-pixel one blown up, nor the 36-pixel one shrunk.
  EXPECT_EQ(QColor(small.pixel(9, 9)), QColor(Qt::green));
  EXPECT_EQ(QColor(large.pixel(18, 18)), QColor(Qt::red));

  // Only the @2x file: both sizes are made from it, not from the drawn symbol.
  ASSERT_TRUE(QFile::remove(root() + "/MenuBarIcon.png"));
  ui::TessalumenIcons only2x(root());
  const QIcon fromOne = only2x.trayIcon("dial.low", false);
  EXPECT_EQ(QColor(bitmap(fromOne, 18).pixel(9, 9)), QColor(Qt::red));
  EXPECT_EQ(QColor(bitmap(fromOne, 36).pixel(18, 18)), QColor(Qt::red));
}

TEST_F(TrayIconImage, TheBadgeShowsOnTheResourceImageAndOnTheSymbol) {
  write("MenuBarIcon.png", 18, Qt::green);
  ui::TessalumenIcons withImage(root());
  ui::TessalumenIcons withoutImage(root() + "/missing");
  ASSERT_FALSE(withoutImage.menuBar());
  const QColor highlight = QGuiApplication::palette().highlight().color();
  for (ui::TessalumenIcons *icons : {&withImage, &withoutImage}) {
    SCOPED_TRACE(icons == &withImage ? "image" : "symbol");
    for (const int pixels : {18, 36}) {
      SCOPED_TRACE(pixels);
      // The badge's centre: a sixth of the size in from the top-right corner.
      const QPoint centre(pixels - pixels / 6, pixels / 6);
      const QImage plain = bitmap(icons->trayIcon("dial.medium.fill", false), pixels);
      const QImage badged = bitmap(icons->trayIcon("dial.medium.fill", true), pixels);
      EXPECT_NE(QColor(plain.pixel(centre)), highlight);
      EXPECT_EQ(QColor(badged.pixel(centre)), highlight);
    }
  }
}

TEST_F(TrayIconImage, WithoutTheResourcesEachSymbolNameIsDrawnApart) {
  ui::TessalumenIcons icons(root());
  std::map<std::string, QImage> drawn;
  for (const char *name : {"dial.low", "dial.high.fill", "dial.medium.fill"}) {
    const QImage image = bitmap(icons.trayIcon(name, false), 36);
    ASSERT_EQ(image.size(), QSize(36, 36)) << name;
    drawn[name] = image;
  }
  EXPECT_NE(drawn["dial.low"], drawn["dial.high.fill"]);
  EXPECT_NE(drawn["dial.low"], drawn["dial.medium.fill"]);
  EXPECT_NE(drawn["dial.high.fill"], drawn["dial.medium.fill"]);
}

} // namespace
} // namespace dialgrove::testing
