#pragma once
// The window that shows the popover's QML: as a panel beside the tray icon (frameless, above
// other windows) or as a normal window where there is no icon to open it from or no way to
// place it. Its height is bounded by the available area of the screen it opens on, less a
// margin; the content scrolls inside when taller. While it is shown it re-places and re-bounds
// itself whenever its content changes size. Where a compositor runs the panel has rounded
// corners, a border and a shadow; where none does, a border. Escape asks for it to be closed
// (`closeRequested`); the owner decides. Main thread only; the view model and the icons outlive
// it.

#include "ui/PopoverViewModel.h"
#include "ui/TessalumenIcons.h"

#include <QList>
#include <QQmlError>
#include <QQuickView>
#include <QRect>
#include <QSize>

#include <optional>
#include <string>

namespace dialgrove::ui {

class PopoverWindow final : public QQuickView {
  Q_OBJECT

public:
  // Kept free between the panel and the screen's edges, and between the panel and its icon.
  static constexpr int screenMargin = 4;
  static constexpr int iconGap = 6;
  // Room left for a window manager's title bar and frame around the normal window.
  static constexpr int windowFrameAllowance = 40;

  PopoverWindow(PopoverViewModel &viewModel, TessalumenIcons &icons);

  // Shows it as a panel next to `anchor` (the icon's rectangle on the screen, or the pointer's
  // point), or as a normal window. A window that is up stays what it is until it is hidden.
  void showAsPanel(QRect anchor);
  void showAsWindow();
  bool isPanel() const { return panel_; }

  // Whether the look with rounded corners and a shadow is used (a compositor runs). Set before
  // it is shown; a change applies from the next showing.
  void setComposited(bool composited);

  // The size the content asks for, in logical pixels (shadow included when composited).
  QSize contentSize() const;

  // Why the popover's QML could not be loaded (the window would then stay empty), or absent
  // when it loaded.
  std::optional<std::string> loadFailure() const;
  // One line for the QML engine's errors: the module that could not be loaded when one is named
  // (a QML module that is not installed), then the engine's first message.
  static std::string loadFailureText(const QList<QQmlError> &errors);

  // Where a panel of `content` goes next to `anchor` inside `area`: below the anchor when it
  // fits there or there is more room below than above, else above; never past `area` less the
  // margin, its height cut to the room there (the content then scrolls).
  static QRect panelGeometry(QSize content, QRect anchor, QRect area);
  // The normal window's size: the content's, its height cut to `area` less margins and frame.
  static QSize windowSize(QSize content, QRect area);

Q_SIGNALS:
  void closeRequested();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
  void refit();

private:
  void fit();
  QRect availableArea(QPoint near) const;
  void applyLook();

  bool panel_ = false;
  bool composited_ = false;
  QRect anchor_;
};

} // namespace dialgrove::ui
