/*
 * Requests activation for windows that should receive typing. Mouse presses,
 * activatePopoverWindow() and Show events of the watched window all end in makeKey(), which drops
 * requests for windows that are hidden, already active or unable to take focus. One eventFilter()
 * serves both the application and the watched window.
 */
#include "ui/MenuBarKeyboardFocus.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QTimer>

namespace dialgrove::ui {

void MenuBarKeyboardFocus::installClickMonitor() {
  if (installed_)
    return;
  qApp->installEventFilter(this);
  installed_ = true;
}

bool MenuBarKeyboardFocus::canBecomeActive(const QWindow &window) {
  switch (window.type()) {
  case Qt::Popup:
  case Qt::ToolTip:
  case Qt::SplashScreen:
  case Qt::Desktop:
  case Qt::ForeignWindow:
    return false;
  default:
    break;
  }
  const auto flags = window.flags();
  return !flags.testFlag(Qt::WindowDoesNotAcceptFocus) &&
         !flags.testFlag(Qt::WindowTransparentForInput) &&
         !flags.testFlag(Qt::BypassWindowManagerHint);
}

void MenuBarKeyboardFocus::makeKey(QWindow *window) {
  // The null test must come first, since the later ones dereference the pointer.
  if (!window || !window->isVisible() || window->isActive() || !canBecomeActive(*window))
    return;
  window->raise();
  window->requestActivate();
}

void MenuBarKeyboardFocus::activatePopoverWindow() {
  // A window that was active when it was hidden may stay the focus window on some platforms.
  QWindow *target = QGuiApplication::focusWindow();
  if (target && !target->isVisible())
    target = nullptr;
  if (!target) {
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
      if (window->isVisible() && canBecomeActive(*window)) {
        target = window;
        break;
      }
    }
  }
  makeKey(target);
}

void MenuBarKeyboardFocus::watchShown(QWindow *window) {
  // One window is watched at a time; null ends the watch. The QPointer is null if the old window
  // was destroyed.
  if (shownWindow_)
    shownWindow_->removeEventFilter(this);
  shownWindow_ = window;
  if (!window)
    return;
  window->installEventFilter(this);
  // A window already on screen sends no Show event, so it is handled here.
  if (window->isVisible())
    activateSoon(window);
}

void MenuBarKeyboardFocus::activateSoon(QWindow *window) {
  // The window may be deleted before the second try; the pointer is then null and makeKey()
  // returns. Using this object as context drops both timers with it.
  QPointer<QWindow> guarded(window);
  QTimer::singleShot(0, this, [guarded] { makeKey(guarded); });
  QTimer::singleShot(secondTryMilliseconds, this, [guarded] { makeKey(guarded); });
}

bool MenuBarKeyboardFocus::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::MouseButtonPress) {
    auto *press = static_cast<QMouseEvent *>(event);
    if (press->button() == Qt::LeftButton || press->button() == Qt::RightButton) {
      // The application filter also sees presses sent to objects that are not windows.
      if (auto *window = qobject_cast<QWindow *>(watched))
        makeKey(window);
    }
  } else if (event->type() == QEvent::Show && watched == shownWindow_) {
    activateSoon(shownWindow_);
  }
  // Every event goes on to its target.
  return false;
}

} // namespace dialgrove::ui
