// dialgrove fc2 pair: one pairing run with Focusrite Control 2, headless, then the secure session
// it leads to. Each status is a JSON line; the command succeeds once the session is synced.

#include "app/CompanionServices.h"
#include "app/cli/Cli.h"
#include "companion/FC2Discovery.h"
#include "companion/FC2RemoteClient.h"
#include "core/FC2SyncStatus.h"

#include <QCoreApplication>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace dialgrove::cli {

namespace {

struct PairOptions {
  std::optional<std::string> dnsSDTool; // absent: the default tool, else Avahi
};

std::atomic<bool> pairInterrupted{false};

extern "C" void onPairInterrupt(int) {
  pairInterrupted = true;
}

// The Qt application object the loop needs; no GUI.
struct PairApplication {
  int argc = 1;
  char name[16] = "dialgrove";
  char *argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
};

// Why a status ends the command, or absent while the run goes on.
std::optional<std::string> failureText(const FC2SyncStatus &status,
                                       const std::optional<std::string> &detail) {
  using Kind = FC2SyncStatus::Kind;
  switch (status.kind()) {
  case Kind::denied:
  case Kind::error:
    return status.text();
  case Kind::focusriteNotRunning:
    return std::string("Focusrite Control 2 was not found");
  case Kind::notPaired:
    // Only the secure connect after an approval sets this, when FC2 refuses the key after all.
    return detail.value_or("not paired with Focusrite Control 2");
  case Kind::requestingApproval:
  case Kind::waitingForApproval:
  case Kind::scanningQR:
  case Kind::connecting:
  case Kind::synced:
    return std::nullopt;
  }
  return std::string("unknown status");
}

void runPair(const PairOptions &options) {
  PairApplication application;
  auto created = app::CompanionServices::create();
  if (!created) {
    fail("fc2 pair", created.error());
  }
  auto backends = std::move(*created);
  FC2Discovery::Settings settings;
  if (options.dnsSDTool) {
    settings.browseTool = *options.dnsSDTool;
    settings.avahiBrowseTool.clear();
  }
  auto client = backends->makeRemoteClient(settings);

  std::optional<FC2SyncStatus> shown;
  std::optional<std::string> failure;
  bool synced = false;
  auto statusWatch = client->status.subscribe([&](const FC2SyncStatus &status) {
    if (shown == status) {
      return;
    }
    shown = status;
    nlohmann::ordered_json j;
    j["event"] = "pairing";
    j["status"] = std::string(name(status.kind()));
    if (!status.text().empty()) {
      j["text"] = status.text();
    }
    std::cout << j.dump() << std::endl;
    if (status.kind() == FC2SyncStatus::Kind::synced) {
      synced = true;
      QCoreApplication::quit();
    } else if ((failure = failureText(status, client->detail.get()))) {
      QCoreApplication::quit();
    }
  });

  QTimer watchSignals;
  QObject::connect(&watchSignals, &QTimer::timeout, &application.app, [] {
    if (pairInterrupted) {
      QCoreApplication::quit();
    }
  });
  watchSignals.start(std::chrono::milliseconds(100));
  std::signal(SIGINT, onPairInterrupt);
  std::signal(SIGTERM, onPairInterrupt);

  // A run ends by itself: the approval wait, the QR attempts and every call are bounded.
  client->pair();
  if (!synced && !failure) {
    QCoreApplication::exec();
  }
  if (!synced) {
    fail("fc2 pair", failure.value_or("interrupted"));
  }
}

} // namespace

void registerFC2PairCommand(CLI::App &app) {
  CLI::App &fc2 = group(app, "fc2", "Focusrite Control 2 remote link diagnostics");
  auto options = std::make_shared<PairOptions>();
  CLI::App *pair = fc2.add_subcommand(
      "pair", "Pair with FC2 (approve in FC2, which then shows a QR code) and connect securely");
  pair->add_option("--dns-sd-tool", options->dnsSDTool, "The DNS-SD browse tool to run");
  pair->callback([options] { runPair(*options); });
}

} // namespace dialgrove::cli
