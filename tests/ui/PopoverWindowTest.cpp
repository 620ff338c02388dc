// Where the panel goes beside its icon and how tall it may be: below a tray at the top, above one
// at the bottom, cut to the screen (less its margin) when its content is taller, kept inside the
// screen's sides; the normal window's height cut to the screen too.

#include "ui/PopoverWindow.h"

#include <gtest/gtest.h>

namespace dialgrove::testing {
namespace {

using ui::PopoverWindow;

TEST(PopoverWindowGeometry, BesideTheIconAndNeverPastTheScreen) {
  const QRect laptop(0, 0, 1440, 900);
  const QRect topBar(0, 28, 1440, 872); // a panel of 28 pixels reserved at the top
  constexpr int m = PopoverWindow::screenMargin;
  constexpr int gap = PopoverWindow::iconGap;
  struct Case {
    const char *what;
    QSize content;
    QRect anchor;
    QRect area;
    QRect expected;
  } cases[] = {
      {"fits under an icon at the top",
       {350, 400},
       {900, 2, 22, 22},
       laptop,
       {910 - 175, 24 + gap, 350, 400}},
      {"taller than the room under it: cut to the screen",
       {350, 1003},
       {900, 2, 22, 22},
       laptop,
       {910 - 175, 24 + gap, 350, 900 - m - (24 + gap)}},
      {"an icon at the right edge: kept inside",
       {350, 400},
       {1420, 2, 20, 20},
       laptop,
       {1440 - m - 350, 22 + gap, 350, 400}},
      {"an icon at the bottom: above it",
       {350, 400},
       {700, 876, 22, 22},
       laptop,
       {710 - 175, 876 - gap - 400, 350, 400}},
      {"taller than the room above a bottom icon",
       {350, 1003},
       {700, 876, 22, 22},
       laptop,
       {710 - 175, m, 350, 876 - gap - m}},
      {"the pointer's point on a reserved top bar",
       {350, 600},
       {300, 12, 1, 1},
       topBar,
       {300 - 175, 28 + m, 350, 600}},
  };
  for (const auto &c : cases) {
    const QRect placed = PopoverWindow::panelGeometry(c.content, c.anchor, c.area);
    EXPECT_EQ(placed, c.expected) << c.what;
    EXPECT_TRUE(c.area.contains(placed)) << c.what;
  }
}

TEST(PopoverWindowGeometry, TheNormalWindowIsCutToTheScreenWithRoomForItsFrame) {
  const QRect laptop(0, 0, 1440, 900);
  EXPECT_EQ(PopoverWindow::windowSize({350, 400}, laptop), QSize(350, 400));
  EXPECT_EQ(
      PopoverWindow::windowSize({350, 1003}, laptop),
      QSize(350, 900 - 2 * PopoverWindow::screenMargin - PopoverWindow::windowFrameAllowance));
}

} // namespace
} // namespace dialgrove::testing
