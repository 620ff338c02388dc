#pragma once
// The real backends the companion runs on here (Qt's event loop and WebSockets, the Linux process
// runner, user defaults, secret store and system log, a background worker) and the FC2 remote
// client built on them; the composition root (CompanionComponents) makes every other component on
// these. Create it on the main thread after the QCoreApplication; it lives until the command
// ends.

#include "companion/FC2Discovery.h"
#include "companion/FC2QRReader.h"
#include "companion/FC2RemoteClient.h"
#include "core/Expected.h"
#include "platform/linux/ProcessRunner.h"
#include "platform/linux/QRCodeDecoder.h"
#include "platform/linux/ScreenCapture.h"
#include "platform/linux/SecretStore.h"
#include "platform/linux/StandardPaths.h"
#include "platform/linux/SystemLog.h"
#include "platform/linux/UserDefaults.h"
#include "platform/qt/QtLoop.h"
#include "platform/qt/WebSocket.h"
#include "runtime/BackgroundRunner.h"

#include <filesystem>
#include <memory>
#include <string>

namespace dialgrove::app {

class CompanionServices {
public:
  // Fails with a one-line reason when this user has no configuration folder.
  static Expected<std::unique_ptr<CompanionServices>, std::string> create();

  CompanionServices(const CompanionServices &) = delete;
  CompanionServices &operator=(const CompanionServices &) = delete;
  ~CompanionServices();

  // A remote client on these backends; `defaults` replaces the user defaults when given.
  std::unique_ptr<FC2RemoteClient> makeRemoteClient(FC2Discovery::Settings discovery,
                                                    platform::UserDefaults *defaults = nullptr);

  platform::linux::StandardPaths paths;
  std::shared_ptr<platform::linux::SystemLog> systemLog;
  platform::linux::ProcessRunner processes;
  platform::linux::UserDefaults defaults;
  platform::linux::SecretStore secrets;
  platform::qt::QtLoop loop;
  platform::qt::WebSocketConnector sockets{loop};
  platform::linux::ScreenCapture screen;
  platform::linux::QRCodeDecoder qrDecoder;
  // Declared after the loop: destroyed first, while the loop can still take its results.
  runtime::ThreadRunner background{2};
  // One for the process: what it learnt about the screen stays for every later pairing run.
  FC2QRReader qrReader{loop, background, screen, qrDecoder};

private:
  explicit CompanionServices(std::filesystem::path defaultsFile);
};

} // namespace dialgrove::app
