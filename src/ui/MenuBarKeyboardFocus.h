#pragma once
// Keeps the popover's window the active one, so its text fields take typing: on every left or
// right press into one of the application's windows (the click monitor, an application event
// filter that passes every event on), when the panel asks (activatePopoverWindow), and when the
// popover's window is shown (now and once more 0.15 s later, as a window still being mapped may
// refuse the first request). Main thread only; create it after the QGuiApplication.

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace dialgrove::ui {

class MenuBarKeyboardFocus final : public QObject {
  Q_OBJECT

public:
  static constexpr int secondTryMilliseconds = 150;

  using QObject::QObject;

  // Installs the click monitor once; later calls do nothing.
  void installClickMonitor();
  bool clickMonitorInstalled() const { return installed_; }

  // The focus window while it is visible, else the first visible top-level window that can
  // become active, made active.
  void activatePopoverWindow();
  // Activates `window` now and again 0.15 s later each time it is shown.
  void watchShown(QWindow *window);

  // The make-key rule: a visible window that is not active yet and can become active is asked to.
  static void makeKey(QWindow *window);
  // Menus, tooltips, windows that refuse the focus and windows the window manager never sees (the
  // XEmbed tray icon's) cannot.
  static bool canBecomeActive(const QWindow &window);

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void activateSoon(QWindow *window);

  bool installed_ = false;
  QPointer<QWindow> shownWindow_;
};

} // namespace dialgrove::ui
