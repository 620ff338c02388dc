// dialgrove fc2 locate | identity | watch: the FC2 remote link run for real, headless.

#include "app/AssumePairedDefaults.h"
#include "app/CompanionServices.h"
#include "app/cli/Cli.h"
#include "app/cli/JSONLines.h"
#include "companion/FC2Discovery.h"
#include "companion/FC2RemoteClient.h"
#include "core/FC2SyncStatus.h"
#include "core/Hex.h"
#include "platform/UserDefaults.h"
#include "platform/linux/ProcessRunner.h"

#include <QCoreApplication>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace dialgrove::cli {

namespace {

// Runs discovery, the client's key lookup and the live remote session from the command line,
// printing results on stdout. One RemoteOptions is filled by CLI11 and shared by the locate and
// watch callbacks. Locate gets its answer from a direct call, while identity and watch build a Qt
// application, then the services, then a client, and wait in execUntil. Client callbacks and the
// signal flag end that wait by quitting the loop, so the verdict is read from the client or from
// local flags afterwards.
struct RemoteOptions {
  std::optional<std::string> dnsSDTool; // absent: the default tool, else Avahi
  double seconds = 0;                   // 0: until interrupted
  bool assumePaired = false;
};

FC2Discovery::Settings discoverySettings(const RemoteOptions &options) {
  FC2Discovery::Settings settings;
  if (options.dnsSDTool) {
    // A tool named on the command line is the only one asked.
    settings.browseTool = *options.dnsSDTool;
    settings.avahiBrowseTool.clear();
  }
  return settings;
}

// Set by the signal handler and read by the timer in execUntil. It is not reset, so an interrupt
// that comes before the loop starts still ends it.
std::atomic<bool> interrupted{false};

// Only stores the flag: quitting Qt from inside a signal handler is not async-signal-safe.
extern "C" void onInterrupt(int) {
  interrupted = true;
}

// The Qt application object the loop needs; no GUI.
struct Application {
  // QCoreApplication keeps references to argc and argv, so these members must outlive it. Being
  // declared before app, they are built first and destroyed last; keep that order.
  int argc = 1;
  char name[16] = "dialgrove";
  char *argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
};

// `command` is the word after "fc2", used only for the error message. Callers create their
// Application first, so the services are destroyed before it.
std::unique_ptr<app::CompanionServices> services(const std::string &command) {
  auto created = app::CompanionServices::create();
  if (!created) {
    fail("fc2 " + command, created.error());
  }
  return std::move(*created);
}

void runLocate(const RemoteOptions &options) {
  platform::linux::ProcessRunner processes;
  const auto found = FC2Discovery(processes, discoverySettings(options)).locate();
  if (!found) {
    fail("fc2 locate", "Focusrite Control 2 was not found");
  }
  nlohmann::ordered_json j;
  j["onboardingPort"] = found->onboardingPort;
  j["securePort"] = found->securePort;
  j["serverPublicKey"] = hex(found->serverPublicKey);
  printLine(j);
}

// Runs the event loop until `done` or a bound, whichever comes first; false when the bound hit.
bool execUntil(QCoreApplication &app, double seconds) {
  // Stays false when a signal or a callback quits the loop, so true is returned for each of those.
  bool bounded = false;
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, &app, [&] {
    bounded = true;
    QCoreApplication::quit();
  });
  // Zero leaves the timer stopped, which means no bound. A value of 2.5 becomes 2500 ms.
  if (seconds > 0) {
    bound.start(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
  }
  QTimer watchSignals;
  QObject::connect(&watchSignals, &QTimer::timeout, &app, [] {
    if (interrupted) {
      QCoreApplication::quit();
    }
  });
  // The flag is polled, so an interrupt takes up to about 100 ms to be noticed.
  watchSignals.start(std::chrono::milliseconds(100));
  QCoreApplication::exec();
  return !bounded;
}

void runIdentity() {
  Application application;
  auto backends = services("identity");
  auto client = backends->makeRemoteClient({"", ""});
  auto watch = client->clientPublicKey.subscribe([](const auto &key) {
    if (key) {
      QCoreApplication::quit();
    }
  });
  // A quit before exec has no effect, so entering the loop with the key already present would wait
  // out the full 30 seconds.
  if (!client->clientPublicKey.get()) {
    // The secret store answers within its own 10-second bound; this only stops a stuck one.
    execUntil(application.app, 30.0);
  }
  const auto key = client->clientPublicKey.get();
  if (!key) {
    fail("fc2 identity",
         "the client key could not be read from " + backends->secrets.description());
  }
  std::cout << hex(*key) << std::endl;
}

void runWatch(const RemoteOptions &options) {
  Application application;
  auto backends = services("watch");
  // The client is given a pointer to this object, so it is declared before the client and
  // destroyed after it.
  std::optional<app::AssumePairedDefaults> assumed;
  if (options.assumePaired) {
    assumed.emplace(backends->defaults);
  } else if (!backends->defaults.boolValue(FC2RemoteClient::pairedKey).value_or(false)) {
    // A paired flag that was never stored counts as not paired, and the command ends before a
    // client exists.
    fail("fc2 watch", "not paired with Focusrite Control 2");
  }
  auto client =
      backends->makeRemoteClient(discoverySettings(options), assumed ? &*assumed : nullptr);

  std::optional<FC2SyncStatus> shown;
  bool refused = false;
  auto statusWatch = client->status.subscribe([&](const FC2SyncStatus &status) {
    // A repeat of the last printed status gives no second line.
    if (shown == status) {
      return;
    }
    shown = status;
    nlohmann::ordered_json j;
    j["event"] = "status";
    j["status"] = std::string(name(status.kind()));
    if (!status.text().empty()) {
      j["text"] = status.text();
    }
    // The detail is what tells a refusal from a plain notPaired status, which is printed without
    // ending the watch.
    if (status.kind() == FC2SyncStatus::Kind::notPaired && client->detail.get()) {
      j["detail"] = *client->detail.get();
    }
    printLine(j);
    // A refusal ends the watch, also with --assume-paired: the key it would retry is the one FC2
    // no longer knows.
    if (status.kind() == FC2SyncStatus::Kind::notPaired && client->detail.get()) {
      refused = true;
      QCoreApplication::quit();
    }
  });
  client->onUpdate = [](const FC2StateUpdate &update) {
    nlohmann::ordered_json j;
    j["event"] = "update";
    j["cc"] = update.cc;
    j["value"] = update.value;
    printLine(j);
  };

  // Polls as the sync coordinator does: the next one 0.3 s after the previous one finished.
  runtime::LifetimeToken pollLifetime;
  runtime::Timer nextPoll;
  // Declared apart from its assignment because the lambda calls schedule again through this
  // variable.
  std::function<void()> schedule;
  schedule = [&] {
    // The next timer is set only from pollState's completion, so polls do not overlap. If one
    // takes 1 s, the next starts 1.3 s after it did.
    nextPoll = backends->loop.after(0.3, pollLifetime.guard([&] {
      client->pollState(pollLifetime.guard([&] { schedule(); }));
    }));
  };
  schedule();

  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  // Started last, once the subscription, onUpdate and the signal handlers are in place to catch
  // its first events.
  client->start();
  execUntil(application.app, options.seconds);
  // The poll callbacks capture locals by reference, so the token is expired and the timer
  // cancelled before those locals go away.
  pollLifetime.expire();
  nextPoll.cancel();
  // Running out of time or being interrupted is a normal end; only a refusal makes the command
  // fail.
  if (refused) {
    fail("fc2 watch", "refused by Focusrite Control 2: " + client->detail.get().value_or(""));
  }
}

} // namespace

void registerFC2RemoteCommands(CLI::App &app) {
  CLI::App &fc2 = group(app, "fc2", "Focusrite Control 2 remote link diagnostics");
  auto options = std::make_shared<RemoteOptions>();

  CLI::App *locate = fc2.add_subcommand("locate", "Find FC2's announcement; print it as JSON");
  locate->add_option("--dns-sd-tool", options->dnsSDTool, "The DNS-SD browse tool to run");
  locate->callback([options] { runLocate(*options); });

  CLI::App *identity = fc2.add_subcommand(
      "identity", "Print this client's public key (64 hex digits), making one when there is none");
  identity->callback([] { runIdentity(); });

  CLI::App *watch = fc2.add_subcommand(
      "watch", "Run the remote client headless and print each status and update as JSON");
  watch->add_option("--dns-sd-tool", options->dnsSDTool, "The DNS-SD browse tool to run");
  watch->add_option("--seconds", options->seconds, "Stop after this many seconds")
      ->check(CLI::NonNegativeNumber);
  watch->add_flag("--assume-paired", options->assumePaired,
                  "Connect even when the paired flag is not set");
  watch->callback([options] { runWatch(*options); });
}

} // namespace dialgrove::cli
