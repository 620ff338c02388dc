#pragma once
// One of the puck's commands run to its end: waits for the puck to be connected and read, issues
// the command, prints the status changes that follow as JSON lines on stdout, and ends the event
// loop once the puck has answered and what the command set off has played out (or the time-out
// has passed). `puck status` prints its one object instead.
//
// Loop thread only; the central and the detector must outlive it.

#include "companion/PuckCentral.h"
#include "companion/ScarlettUSBDetector.h"
#include "core/Model.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Signal.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace dialgrove::cli {

enum class PuckCommand {
  status,
  adopt,
  unadopt,
  wifi,
  forgetWiFi,
  otaMode,
  otaCheck,
  otaInstall,
  enterOTA,
};

// What a command needs besides the puck: its arguments and its time-out.
struct PuckCommandArguments {
  PuckCommand command = PuckCommand::status;
  std::string ssid;    // wifi; enter-ota's network (empty: the puck's own access point)
  std::string otaMode; // ota-mode: "auto" or "notify"
  double timeoutSeconds = 30.0;
};

class PuckCommandRun {
public:
  // Once acknowledged, a command without a report to wait for ends after this much quiet.
  static constexpr double settleSeconds = 0.6;

  // `model` for adopt, `password` for wifi and enter-ota with a network.
  PuckCommandRun(runtime::Loop &loop, PuckCentral &central, const ScarlettUSBDetector &detector,
                 const PuckCommandArguments &arguments, std::optional<Model> model,
                 std::string password);
  PuckCommandRun(const PuckCommandRun &) = delete;
  PuckCommandRun &operator=(const PuckCommandRun &) = delete;
  ~PuckCommandRun();

  // The message of a failure, absent on success; valid once the loop has quit.
  const std::optional<std::string> &failure() const { return failure_; }

private:
  enum class Phase { waitingForPuck, waitingForAnswer, settling, done };

  // The status as lines of their own, so that a change prints only what changed.
  struct Snapshot {
    nlohmann::ordered_json state, deviceInfo, wifiStatus, otaStatus;
    std::optional<std::string> banner, error;
  };

  bool puckIsRead() const;
  void onChanged();
  void start();
  std::optional<std::string> issue();
  void onWriteCompleted(const UUID &characteristic, const std::optional<std::string> &error);
  bool reportShowsAcceptance() const;
  bool hasPlayedOut() const;
  void settleIfDone();
  void timedOut();
  void finish(std::optional<std::string> failure);
  Snapshot snapshot() const;
  void schedulePrint();
  void printChanges();

  runtime::Loop &loop_;
  PuckCentral &central_;
  const ScarlettUSBDetector &detector_;
  PuckCommandArguments arguments_;
  std::optional<Model> model_;
  std::string password_;
  Phase phase_ = Phase::waitingForPuck;
  bool acknowledged_ = false;
  bool sawDisconnect_ = false;
  bool printScheduled_ = false;
  int reportsAfterIssue_ = 0;
  Snapshot lastPrinted_;
  std::optional<std::string> failure_;
  runtime::Subscription changed_, wifiReports_, otaReports_;
  runtime::Timer deadline_;
  runtime::Timer quiet_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove::cli
