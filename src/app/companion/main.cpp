// dialgrove-companion: the tray application. It reads no command-line arguments. SIGTERM,
// SIGINT and SIGHUP, and the session's end, quit the event loop, so every component is
// destroyed in order and nothing is left half-written (the stored files are replaced whole).
// One runs per session: a second start opens the first one's popover and ends with status 0.

#include "app/CompanionServices.h"
#include "app/companion/AppController.h"
#include "app/companion/TrayIcon.h"
#include "platform/linux/Notifications.h"
#include "platform/linux/SingleInstance.h"
#include "platform/linux/TrayHost.h"
#include "ui/TessalumenIcons.h"

#include <QApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onTerminate(int) {
  const char byte = 1;
  // Only the write is safe in a handler; the loop reads the pipe and quits.
  [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

void quitOnSignals(QObject *owner) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char byte = 0;
    while (::read(signalPipe[0], &byte, 1) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    sigaction(sig, &action, nullptr);
}

QtMessageHandler qtMessages = nullptr;

// Qt ends the process with abort() when it can open no display; while the application object is
// being made that means there is no graphical session, which is said in one line, status 1.
void exitOnDisplayFailure(QtMsgType type, const QMessageLogContext &context,
                          const QString &message) {
  if (type != QtFatalMsg) {
    qtMessages(type, context, message);
    return;
  }
  // Qt's own text suggests reinstalling; its warnings above already name the display.
  std::fprintf(stderr, "dialgrove-companion: cannot open a window: no display could be opened "
                       "(is DISPLAY or WAYLAND_DISPLAY set to a running session?)\n");
  std::_Exit(1);
}

} // namespace

int main(int, char **) {
  // Before anything else starts: a second start needs no display and touches nothing of the
  // first one's (the knob, the FC2 link, the logs).
  dialgrove::platform::linux::SingleInstance instance;
  const auto claim = instance.claim();
  if (!claim) {
    std::fprintf(stderr, "dialgrove-companion: %s\n", claim.error().c_str());
    return 1;
  }
  if (*claim == dialgrove::platform::SingleInstance::Claim::handedOver) {
    std::fprintf(stderr, "dialgrove-companion: already running; its popover was opened\n");
    return 0;
  }

  // The arguments are not read: Qt sees only the program's name.
  int argc = 1;
  char name[] = "dialgrove-companion";
  char *argv[] = {name, nullptr};
  qtMessages = qInstallMessageHandler(exitOnDisplayFailure);
  QApplication application(argc, argv);
  qInstallMessageHandler(qtMessages);
  // The popover is a small panel of text and flat shapes: the software scene graph draws its
  // first frame in milliseconds, where a GPU context and its shaders took hundreds of
  // milliseconds at the first opening. QT_QUICK_BACKEND still chooses another.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QApplication::setApplicationName("dialgrove-companion");
  QApplication::setApplicationDisplayName("Dialgrove Companion");
  QApplication::setDesktopFileName("dialgrove-companion");
  QApplication::setQuitOnLastWindowClosed(false);
  QQuickStyle::setStyle("Fusion");
  quitOnSignals(&application);
  // The session manager's end of session: quit like on SIGTERM.
  QObject::connect(&application, &QGuiApplication::commitDataRequest, &application,
                   [](QSessionManager &) { QCoreApplication::quit(); });

  auto services = dialgrove::app::CompanionServices::create();
  if (!services) {
    std::fprintf(stderr, "dialgrove-companion: %s\n", services.error().c_str());
    return 1;
  }
  dialgrove::ui::TessalumenIcons icons;
  if (const auto &appIcon = icons.appIcon())
    QApplication::setWindowIcon(QIcon(*appIcon));
  // A component that cannot be made at all (the crypto library failing to start) ends the start
  // with its reason instead of an abort; one whose platform service is missing reports that
  // itself and the others run on.
  std::unique_ptr<dialgrove::app::AppController> controller;
  try {
    controller = std::make_unique<dialgrove::app::AppController>(**services);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "dialgrove-companion: cannot start: %s\n", error.what());
    return 1;
  }
  dialgrove::platform::linux::TrayHost trayHost;
  dialgrove::app::TrayIcon tray(*controller, icons, trayHost);
  // The popover is the whole interface: without it (a QML module missing) a running companion
  // would be an icon that opens nothing. It ends instead, saying what is missing where the user
  // can see it: standard error, the journal and, for a start from the menu or at login, the
  // desktop's notifications.
  if (const auto failure = tray.popoverLoadFailure()) {
    const std::string line = "cannot show the popover, its whole interface: " + *failure;
    if ((*services)->systemLog->usesJournal())
      (*services)->systemLog->error("Tessalumen App: " + line);
    dialgrove::platform::linux::Notifications notifications((*services)->loop,
                                                            *(*services)->systemLog);
    notifications.show({"Dialgrove Companion cannot start", "It " + line + "."});
    std::fprintf(stderr, "dialgrove-companion: %s\n", line.c_str());
    return 1;
  }
  tray.start();
  (*services)->systemLog->log("Tessalumen App: one instance, guarded by " + instance.description());
  const auto handOvers = instance.serve((*services)->loop, [&tray] { tray.showPopover(); });
  return QApplication::exec();
}
