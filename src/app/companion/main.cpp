// dialgrove-companion: the tray application. It reads no command-line arguments. SIGTERM,
// SIGINT and SIGHUP, and the session's end, quit the event loop, so every component is
// destroyed in order and nothing is left half-written (the stored files are replaced whole).

#include "app/CompanionServices.h"
#include "app/companion/AppController.h"
#include "app/companion/TrayIcon.h"
#include "platform/linux/TrayHost.h"
#include "ui/TessalumenIcons.h"

#include <QApplication>
#include <QQuickStyle>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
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

} // namespace

int main(int, char **) {
  // The arguments are not read: Qt sees only the program's name.
  int argc = 1;
  char name[] = "dialgrove-companion";
  char *argv[] = {name, nullptr};
  QApplication application(argc, argv);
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
  dialgrove::app::AppController controller(**services);
  dialgrove::platform::linux::TrayHost trayHost;
  dialgrove::app::TrayIcon tray(controller, icons, trayHost);
  tray.start();
  return QApplication::exec();
}
