// fc2-emulator: the Focusrite Control 2 stand-in server (see README.md), and with "dns-sd" as
// its first argument the stand-in DNS-SD tool that announces it.

#include "tools/fc2-emulator/DNSSDStandIn.h"
#include "tools/fc2-emulator/Emulator.h"

#include "core/Hex.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

using dialgrove::fc2emulator::Emulator;
using dialgrove::fc2emulator::EmulatorOptions;

// The running-applications check takes a process for FC2 when its name holds "focusrite"; the
// kernel keeps 15 characters of it, the command line the whole argv[0].
constexpr const char *processName = "focusrite-fc2";
constexpr const char *commandName = "focusrite-fc2-emulator";

// Starts the same executable again with argv[0] replaced, since a process's command line is fixed
// when it is executed. The second run finds "focusrite" in argv[0] and skips this branch, so there
// is no loop. A successful exec does not return; the prctl call is reached in the second run, when
// no exec was needed, or when it failed.
void takeFocusriteName(int argc, char **argv) {
  if (std::strstr(argv[0], "focusrite") == nullptr) {
    std::vector<char *> args(argv, argv + argc);
    args[0] = const_cast<char *>(commandName);
    // execv finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    ::execv("/proc/self/exe", args.data());
    // Without /proc the process keeps its name; the kernel name below still holds.
  }
  ::prctl(PR_SET_NAME, processName, 0, 0, 0);
}

// Read end first, write end second. File-level because a signal handler takes no argument through
// which it could reach the pipe.
int signalPipe[2] = {-1, -1};

// A handler may only call async-signal-safe functions; write() is one, Qt's quit() is not. The
// byte's value has no meaning: its arrival makes the read end readable and wakes the notifier in
// main().
void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &byte, 1);
}

// "My Desk" passes; an empty name, " My Desk", "My  Desk" and a name with a tab or line break do
// not. The cast matters where char is signed: without it the bytes of a non-ASCII UTF-8 name would
// be negative and count as control characters.
bool validInstanceName(const std::string &name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ' ||
      name.find("  ") != std::string::npos) {
    return false;
  }
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) {
      return false;
    }
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  // Decided before the option parser runs, which would not know the tool's arguments. The tool
  // gets what follows "dns-sd", without the program name.
  if (argc >= 2 && std::string_view(argv[1]) == "dns-sd") {
    return dialgrove::fc2emulator::runDNSSDStandIn(
        std::span<char *const>(argv + 2, static_cast<std::size_t>(argc - 2)));
  }

  CLI::App app{"The Focusrite Control 2 stand-in server, on 127.0.0.1 only", "fc2-emulator"};
  EmulatorOptions options;
  std::vector<std::string> approve;
  std::string dnsSDTool, home, identity, approvedKeys;
  bool noSettings = false, dieWithParent = false, noStandardInput = false;
  app.add_option("--onboarding-port", options.onboardingPort, "plain WebSocket port (0: any)");
  app.add_option("--secure-port", options.securePort, "secure WebSocket port (0: any)");
  app.add_option("--control-port", options.controlPort, "script port (0: any)");
  app.add_option("--approve", approve, "a client public key (64 hex digits) to accept");
  app.add_option("--dns-sd-tool", dnsSDTool, "write the stand-in dns-sd tool to this path");
  app.add_option("--home", home, "home folder for FC2's settings file (default: $HOME)");
  app.add_flag("--no-settings", noSettings, "write no settings file");
  app.add_option("--identity", identity,
                 "file with the server's secret key, created (0600) when missing");
  app.add_option("--approved-keys", approvedKeys, "file of approved client keys, kept across runs");
  app.add_option("--instance", options.instanceName, "the announced instance name");
  app.add_flag("--avahi", options.avahi,
               "also announce through Avahi (avahi-publish; keep the daemon on lo)");
  app.add_option("--keep-alive", options.keepAliveSeconds, "keep-alive interval in s (0: none)");
  app.add_flag("--log-requests", options.logRequests, "report every OCA command received");
  app.add_flag("--no-stdin", noStandardInput, "take script lines from the control port only");
  app.add_flag("--die-with-parent", dieWithParent, "end when the starting process ends");
  CLI11_PARSE(app, argc, argv);

  for (const std::string &text : approve) {
    auto key = dialgrove::unhex(text);
    // 64 hexadecimal digits make 32 bytes. One bad key ends the program before anything has
    // started.
    if (!key || key->size() != 32) {
      std::cerr << "fc2-emulator: --approve takes 64 hexadecimal digits, not \"" << text << "\"\n";
      return 1;
    }
    options.approvedKeys.push_back(std::move(*key));
  }
  if (!validInstanceName(options.instanceName)) {
    std::cerr << "fc2-emulator: the instance name must be words separated by single spaces\n";
    return 1;
  }
  if (!dnsSDTool.empty()) {
    options.dnsSDTool = dnsSDTool;
  }
  if (!identity.empty()) {
    options.identityFile = identity;
  }
  if (!approvedKeys.empty()) {
    options.approvedKeysFile = approvedKeys;
  }
  if (!noSettings) {
    // An explicit --home wins over $HOME. With neither, settingsHome stays unset, just as with
    // --no-settings.
    if (home.empty()) {
      if (const char *value = std::getenv("HOME"); value != nullptr && *value != '\0') {
        home = value;
      }
    }
    if (!home.empty()) {
      options.settingsHome = home;
    }
  }
  options.readStandardInput = !noStandardInput;
  if (dieWithParent) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
    // The death signal only covers a parent that ends after the prctl call. If it ended earlier,
    // this process may already belong to process 1, and no signal would come.
    if (::getppid() == 1) {
      return 1;
    }
  }
  // Comes before Qt, the pipe and the server are set up, because a successful exec runs main()
  // from the top and discards all that was built. Everything above this line therefore runs twice
  // in that case.
  takeFocusriteName(argc, argv);

  QCoreApplication application(argc, argv);
  if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
    std::cerr << "fc2-emulator: cannot make a pipe\n";
    return 1;
  }
  // The pipe must exist before the handlers are installed, as they write to it.
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  // Writing to a connection the peer has closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
  // Runs in the event loop, outside the signal handler, where calling Qt is allowed. exec() then
  // returns and main() goes on to its normal end.
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, &application,
                   [] { QCoreApplication::quit(); });

  int status = 0;
  {
    // The options are moved from here and must not be read afterwards. The block destroys the
    // emulator while the application object still exists, and after the quit event has been
    // reported.
    Emulator emulator(std::move(options));
    if (auto error = emulator.start()) {
      std::cerr << "fc2-emulator: " << *error << "\n";
      return 1;
    }
    status = application.exec();
    Emulator::report({{"event", "quit"}});
  }
  return status;
}
