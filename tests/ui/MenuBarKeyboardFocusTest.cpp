// The keyboard focus of the application's windows on the offscreen platform, where a request to
// activate a window is granted at once: presses, the panel's request and showing the popover
// each make the right window the active one, and never one that cannot take the focus. The
// QGuiApplication is the one PopoverViewTest.cpp creates for the whole executable.

#include "ui/MenuBarKeyboardFocus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace dialgrove::testing {
namespace {

bool processUntil(const std::function<bool()> &done, int milliseconds = 2000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Counts the presses that reach it, so the monitor is seen passing them on.
struct PressCounter final : QObject {
  int presses = 0;
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::MouseButtonPress)
      ++presses;
    return false;
  }
};

class KeyboardFocus : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NE(QCoreApplication::instance(), nullptr); }
  void TearDown() override {
    windows_.clear();
    QCoreApplication::processEvents();
  }

  QWindow &shown(Qt::WindowFlags flags = Qt::Window) {
    auto window = std::make_unique<QWindow>();
    window->setFlags(flags);
    window->resize(120, 80);
    window->show();
    windows_.push_back(std::move(window));
    QCoreApplication::processEvents();
    return *windows_.back();
  }

  // Moves the focus to a window of its own, as another application's window would take it.
  void focusElsewhere() {
    if (!elsewhere_)
      elsewhere_ = &shown();
    elsewhere_->requestActivate();
    ASSERT_TRUE(processUntil([this] { return elsewhere_->isActive(); }));
  }

  static void press(QWindow &window, Qt::MouseButton button) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), button, button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
  }

  std::vector<std::unique_ptr<QWindow>> windows_;
  QWindow *elsewhere_ = nullptr;
};

TEST_F(KeyboardFocus, LeftAndRightPressesActivateTheirWindowAndStillReachIt) {
  ui::MenuBarKeyboardFocus focus;
  focus.installClickMonitor();
  focus.installClickMonitor();
  EXPECT_TRUE(focus.clickMonitorInstalled());

  QWindow &popover = shown();
  PressCounter counter;
  popover.installEventFilter(&counter);
  struct Case {
    Qt::MouseButton button;
    bool activates;
  };
  for (const Case c :
       {Case{Qt::LeftButton, true}, Case{Qt::RightButton, true}, Case{Qt::MiddleButton, false}}) {
    SCOPED_TRACE(static_cast<int>(c.button));
    focusElsewhere();
    const int before = counter.presses;
    press(popover, c.button);
    QCoreApplication::processEvents();
    EXPECT_EQ(popover.isActive(), c.activates);
    // Exactly once: one monitor, and the press goes on to the window.
    EXPECT_EQ(counter.presses, before + 1);
  }
}

TEST_F(KeyboardFocus, WithoutTheMonitorAPressChangesNothing) {
  ui::MenuBarKeyboardFocus focus;
  QWindow &popover = shown();
  focusElsewhere();
  press(popover, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(popover.isActive());
}

TEST_F(KeyboardFocus, WindowsThatCannotTakeTheFocusAreNeverActivated) {
  ui::MenuBarKeyboardFocus focus;
  focus.installClickMonitor();
  for (const Qt::WindowFlags flags :
       {Qt::WindowFlags(Qt::Popup), Qt::WindowFlags(Qt::ToolTip),
        Qt::Window | Qt::WindowDoesNotAcceptFocus,
        Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint}) {
    SCOPED_TRACE(static_cast<int>(flags));
    QWindow &window = shown(flags);
    focusElsewhere();
    EXPECT_FALSE(ui::MenuBarKeyboardFocus::canBecomeActive(window));
    press(window, Qt::LeftButton);
    ui::MenuBarKeyboardFocus::makeKey(&window);
    QCoreApplication::processEvents();
    EXPECT_TRUE(elsewhere_->isActive());
    window.hide();
  }
  // The panel's own kind of window can.
  EXPECT_TRUE(ui::MenuBarKeyboardFocus::canBecomeActive(
      shown(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)));
  ui::MenuBarKeyboardFocus::makeKey(nullptr);
}

TEST_F(KeyboardFocus, ThePanelsRequestKeepsTheFocusWindowOrTakesTheFirstThatCanHaveIt) {
  ui::MenuBarKeyboardFocus focus;
  // A visible focus window stays the active one.
  QWindow &active = shown();
  active.requestActivate();
  ASSERT_TRUE(processUntil([&] { return active.isActive(); }));
  focus.activatePopoverWindow();
  QCoreApplication::processEvents();
  EXPECT_TRUE(active.isActive());

  // Hidden, it is passed over (the offscreen platform keeps it as the focus window), and so are
  // the tray's embedded icon and a window refusing the focus.
  QWindow &trayIcon = shown(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
  QWindow &refusing = shown(Qt::Window | Qt::WindowDoesNotAcceptFocus);
  QWindow &popover = shown(Qt::Tool | Qt::FramelessWindowHint);
  active.requestActivate();
  ASSERT_TRUE(processUntil([&] { return active.isActive(); }));
  active.hide();
  QCoreApplication::processEvents();
  focus.activatePopoverWindow();
  EXPECT_TRUE(processUntil([&] { return popover.isActive(); }));
  EXPECT_FALSE(trayIcon.isActive());
  EXPECT_FALSE(refusing.isActive());
}

TEST_F(KeyboardFocus, ShowingThePopoverActivatesItNowAndAgainAMomentLater) {
  ui::MenuBarKeyboardFocus focus;
  auto popover = std::make_unique<QWindow>();
  popover->resize(120, 80);
  focus.watchShown(popover.get());

  for (int showing = 0; showing < 2; ++showing) {
    SCOPED_TRACE(showing);
    focusElsewhere();
    popover->show();
    ASSERT_TRUE(processUntil([&] { return popover->isActive(); }));
    // The focus taken away at once, before the second try, is given back by it.
    focusElsewhere();
    EXPECT_TRUE(processUntil([&] { return popover->isActive(); }))
        << "no second try after " << ui::MenuBarKeyboardFocus::secondTryMilliseconds << " ms";
    popover->hide();
    QCoreApplication::processEvents();
  }

  // Gone before its second try runs: the try does nothing.
  popover->show();
  ASSERT_TRUE(processUntil([&] { return popover->isActive(); }));
  focusElsewhere();
  popover.reset();
  processUntil([] { return false; }, 2 * ui::MenuBarKeyboardFocus::secondTryMilliseconds);
  EXPECT_TRUE(elsewhere_->isActive());
}

} // namespace
} // namespace dialgrove::testing
