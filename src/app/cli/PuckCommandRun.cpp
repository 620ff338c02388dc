#include "app/cli/PuckCommandRun.h"

#include "app/cli/JSONLines.h"
#include "app/cli/PuckStatusJSON.h"
#include "core/UTF8Text.h"

#include <QCoreApplication>

#include <utility>

namespace dialgrove::cli {

PuckCommandRun::PuckCommandRun(runtime::Loop &loop, PuckCentral &central,
                               const ScarlettUSBDetector &detector,
                               const PuckCommandArguments &arguments, std::optional<Model> model,
                               std::string password)
    : loop_(loop), central_(central), detector_(detector), arguments_(arguments), model_(model),
      password_(std::move(password)) {
  changed_ = central_.changed.connect([this] { onChanged(); });
  // Every report counts, also one equal to the last (a puck that was already disconnected
  // answers a forget with the same status).
  wifiReports_ = central_.wifiStatus.subscribe([this](const auto &status) {
    if (status && phase_ != Phase::waitingForPuck) {
      ++reportsAfterIssue_;
    }
  });
  otaReports_ = central_.otaStatus.subscribe([this](const auto &status) {
    if (status && phase_ != Phase::waitingForPuck) {
      ++reportsAfterIssue_;
    }
  });
  central_.onWriteCompleted = [this](const UUID &c, const std::optional<std::string> &error) {
    onWriteCompleted(c, error);
  };
  deadline_ = loop_.after(arguments_.timeoutSeconds, [this] { timedOut(); });
  loop_.post(lifetime_.guard([this] { onChanged(); }));
}

PuckCommandRun::~PuckCommandRun() {
  central_.onWriteCompleted = nullptr;
}

bool PuckCommandRun::puckIsRead() const {
  const PuckCentral &c = central_;
  if (!c.connectionState->is(PuckConnectionState::Kind::connected) || !c.isMIDILinkReady.get()) {
    return false;
  }
  if (c.hasAdoptionService.get() && !c.deviceInfo->has_value()) {
    return false;
  }
  return !c.hasControlService.get() || (c.wifiStatus->has_value() && c.otaStatus->has_value());
}

void PuckCommandRun::onChanged() {
  switch (phase_) {
  case Phase::waitingForPuck:
    if (puckIsRead()) {
      loop_.post(lifetime_.guard([this] { start(); }));
    }
    return;
  case Phase::waitingForAnswer:
  case Phase::settling:
    if (!central_.connectionState->is(PuckConnectionState::Kind::connected)) {
      sawDisconnect_ = true;
    }
    schedulePrint();
    if (!acknowledged_ && reportsAfterIssue_ > 0 && reportShowsAcceptance()) {
      acknowledged_ = true;
    }
    if (acknowledged_) {
      settleIfDone();
    }
    return;
  case Phase::done:
    return;
  }
}

void PuckCommandRun::start() {
  if (phase_ != Phase::waitingForPuck) {
    return;
  }
  if (arguments_.command == PuckCommand::status) {
    const bool connected = central_.connectionState->is(PuckConnectionState::Kind::connected);
    printLine(puckStatusJSON(central_, detector_));
    finish(connected ? std::nullopt
                     : std::optional<std::string>("No Zerin TX puck is currently connected."));
    return;
  }
  phase_ = Phase::waitingForAnswer;
  lastPrinted_ = snapshot();
  if (const auto error = issue()) {
    printChanges();
    finish(error);
    return;
  }
  printChanges();
}

// Issues the command; answers the error text when it was not written.
std::optional<std::string> PuckCommandRun::issue() {
  auto errorOr = [this](std::string fallback) {
    return central_.lastError.get() ? *central_.lastError.get() : std::move(fallback);
  };
  switch (arguments_.command) {
  case PuckCommand::status:
    return std::nullopt;
  case PuckCommand::adopt:
    central_.adoptConnectedPuck(*model_);
    return central_.isBusy.get() ? std::nullopt : std::optional(errorOr("not written"));
  case PuckCommand::unadopt:
    central_.unadoptConnectedPuck();
    return central_.isBusy.get() ? std::nullopt : std::optional(errorOr("not written"));
  case PuckCommand::enterOTA:
    central_.enterOTAMode(arguments_.ssid, password_);
    return central_.isBusy.get() ? std::nullopt : std::optional(errorOr("not written"));
  case PuckCommand::wifi: {
    const auto decision = central_.sendWiFiConfig(arguments_.ssid, password_);
    return decision.rejectionMessage();
  }
  case PuckCommand::forgetWiFi:
    return central_.forgetWiFi();
  case PuckCommand::otaMode:
    central_.setOTAMode(*puckOTAModeFromRawValue(arguments_.otaMode));
    return central_.lastError.get();
  case PuckCommand::otaCheck:
    central_.checkOTAUpdate();
    return central_.lastError.get();
  case PuckCommand::otaInstall:
    central_.installOTAUpdate();
    return central_.lastError.get();
  }
  return std::nullopt;
}

void PuckCommandRun::onWriteCompleted(const UUID &characteristic,
                                      const std::optional<std::string> &error) {
  (void)characteristic;
  if (phase_ != Phase::waitingForAnswer && phase_ != Phase::settling) {
    return;
  }
  printChanges();
  if (error && !acknowledged_) {
    finish(central_.lastError.get().value_or(*error));
    return;
  }
  if (error) {
    // A write the acknowledged command set off (the model sync): printed as its error line,
    // the command itself succeeded.
    settleIfDone();
    return;
  }
  if (!acknowledged_) {
    acknowledged_ = true;
    printLine({{"acknowledged", true}});
  }
  settleIfDone();
}

// A report that can only follow the command also proves it arrived (writes without response
// are never acknowledged otherwise).
bool PuckCommandRun::reportShowsAcceptance() const {
  const auto &wifi = central_.wifiStatus.get();
  const auto &ota = central_.otaStatus.get();
  switch (arguments_.command) {
  case PuckCommand::wifi:
    return wifi && wifi->ssid == UTF8Text::trimWhitespaceAndNewlines(arguments_.ssid) &&
           wifi->state != "disconnected";
  case PuckCommand::forgetWiFi:
    return wifi && wifi->state == "disconnected";
  case PuckCommand::otaMode:
    return ota && ota->mode == arguments_.otaMode;
  case PuckCommand::otaCheck:
    return ota && ota->state == "checking";
  case PuckCommand::otaInstall:
    return ota && (ota->state == "downloading" || ota->error.has_value());
  case PuckCommand::status:
  case PuckCommand::adopt:
  case PuckCommand::unadopt:
  case PuckCommand::enterOTA:
    return false;
  }
  return false;
}

// Whether what the command set off is over: the report it waits for has come.
bool PuckCommandRun::hasPlayedOut() const {
  const auto &wifi = central_.wifiStatus.get();
  const auto &ota = central_.otaStatus.get();
  switch (arguments_.command) {
  case PuckCommand::wifi:
    return wifi && (wifi->state == "connected" || wifi->state == "failed");
  case PuckCommand::otaCheck:
    return ota && ota->state != "checking" && reportsAfterIssue_ > 0;
  case PuckCommand::otaInstall:
    return sawDisconnect_ || (ota && ota->error.has_value());
  case PuckCommand::enterOTA:
    return sawDisconnect_;
  case PuckCommand::forgetWiFi:
  case PuckCommand::otaMode:
  case PuckCommand::status:
  case PuckCommand::adopt:
  case PuckCommand::unadopt:
    return !central_.isBusy.get();
  }
  return true;
}

void PuckCommandRun::settleIfDone() {
  phase_ = Phase::settling;
  // Quiet after the last change: a device-info refresh or an automatic model sync may follow.
  quiet_ = loop_.after(settleSeconds, lifetime_.guard([this] {
    if (hasPlayedOut()) {
      finish(std::nullopt);
    }
  }));
}

void PuckCommandRun::timedOut() {
  if (phase_ == Phase::waitingForPuck) {
    start(); // the command's own check says what is missing
    return;
  }
  printChanges();
  finish(acknowledged_ ? std::nullopt
                       : std::optional<std::string>(
                             "The puck did not answer within " +
                             std::to_string(static_cast<int>(arguments_.timeoutSeconds)) + " s."));
}

void PuckCommandRun::finish(std::optional<std::string> failure) {
  if (phase_ == Phase::done) {
    return;
  }
  if (phase_ != Phase::waitingForPuck) {
    printChanges();
  }
  phase_ = Phase::done;
  failure_ = std::move(failure);
  quiet_.cancel();
  deadline_.cancel();
  loop_.post([] { QCoreApplication::quit(); });
}

PuckCommandRun::Snapshot PuckCommandRun::snapshot() const {
  return {connectionStateJSON(central_),
          optionalRecordJSON(central_.deviceInfo.get()),
          optionalRecordJSON(central_.wifiStatus.get()),
          optionalRecordJSON(central_.otaStatus.get()),
          central_.statusBanner.get(),
          central_.lastError.get()};
}
// Printed once per loop turn, so that a state that changes in several steps is one line.
void PuckCommandRun::schedulePrint() {
  if (printScheduled_) {
    return;
  }
  printScheduled_ = true;
  loop_.post(lifetime_.guard([this] {
    printScheduled_ = false;
    if (phase_ != Phase::done) {
      printChanges();
    }
  }));
}
void PuckCommandRun::printChanges() {
  Snapshot now = snapshot();
  if (now.state != lastPrinted_.state) {
    printLine(now.state);
  }
  if (now.banner != lastPrinted_.banner && now.banner) {
    printLine({{"banner", *now.banner}});
  }
  if (now.error != lastPrinted_.error && now.error) {
    printLine({{"error", *now.error}});
  }
  if (now.deviceInfo != lastPrinted_.deviceInfo) {
    printLine({{"deviceInfo", now.deviceInfo}});
  }
  if (now.wifiStatus != lastPrinted_.wifiStatus) {
    printLine({{"wifiStatus", now.wifiStatus}});
  }
  if (now.otaStatus != lastPrinted_.otaStatus) {
    printLine({{"otaStatus", now.otaStatus}});
  }
  lastPrinted_ = std::move(now);
}

} // namespace dialgrove::cli
