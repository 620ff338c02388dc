/*
 * Compares each snapshot with the one before it and turns certain changes into desktop
 * notifications. update() stores the popover flag first, because notify() reads it, and replaces
 * last_ only after the checks have used it. The checks run while the popover is shown too, and
 * only the sending is skipped, so a change seen there is not announced after it closes.
 */
#include "ui/DesktopNotifier.h"

#include "core/UTF8Text.h"

#include <utility>

namespace dialgrove::ui {

namespace {

using Kind = FC2SyncStatus::Kind;

bool isPairing(Kind kind) {
  return kind == Kind::requestingApproval || kind == Kind::waitingForApproval ||
         kind == Kind::scanningQR;
}

// The update status wins over the device info. Empty texts count as unknown, so a blank report
// cannot pass for a new version.
std::optional<std::string> firmwareVersion(const PopoverInputs &in) {
  if (in.otaStatus && in.otaStatus->current && !in.otaStatus->current->empty())
    return in.otaStatus->current;
  if (in.deviceInfo && !in.deviceInfo->v.empty())
    return in.deviceInfo->v;
  return std::nullopt;
}

// Downloading, verifying, rebooting: an install. Checking is only a look for a new version.
bool isInstalling(const PopoverInputs &in) {
  return in.otaStatus && in.otaStatus->isBusy() &&
         UTF8Text::asciiLowercased(in.otaStatus->state) != "checking";
}

std::optional<std::string> otaError(const PopoverInputs &in) {
  if (in.otaStatus && in.otaStatus->error && !in.otaStatus->error->empty())
    return in.otaStatus->error;
  return std::nullopt;
}

} // namespace

DesktopNotifier::DesktopNotifier(platform::Notifications &notifications)
    : notifications_(notifications) {}

void DesktopNotifier::update(const PopoverInputs &inputs, bool popoverShown) {
  popoverShown_ = popoverShown;
  if (last_) {
    pairingChanged(inputs);
    // Needs both the unadopted flag and the device info, so a puck whose info arrives late is
    // announced when the info comes.
    if (inputs.isUnadoptedPuckConnected && inputs.deviceInfo &&
        !(last_->isUnadoptedPuckConnected && last_->deviceInfo)) {
      notify("New Zerin TX Puck Found",
             "Ready to adopt: open Dialgrove Companion (its tray icon, or start it again from "
             "the applications menu) to adopt it.");
    }
  }
  firmwareChanged(inputs);
  last_ = inputs;
}

void DesktopNotifier::pairingChanged(const PopoverInputs &in) {
  // Only leaving a pairing state counts: waitingForApproval to synced notifies, connecting to
  // synced does not.
  if (!isPairing(last_->fc2Status.kind()) || isPairing(in.fc2Status.kind()))
    return;
  switch (in.fc2Status.kind()) {
  case Kind::connecting:
  case Kind::synced:
    notify("Paired with Focusrite Control 2",
           "Focusrite Control 2 approved Dialgrove Companion; the knob follows its mixer.");
    return;
  case Kind::denied:
    notify("Pairing declined", in.fc2Status.text());
    return;
  case Kind::error:
    notify("Pairing with Focusrite Control 2 failed", in.fc2Status.text());
    return;
  case Kind::focusriteNotRunning:
  case Kind::notPaired:
  case Kind::requestingApproval:
  case Kind::waitingForApproval:
  case Kind::scanningQR:
    return;
  }
}

void DesktopNotifier::firmwareChanged(const PopoverInputs &in) {
  // Over the puck's Wi-Fi: it downloads, verifies and restarts, and comes back with the new
  // version, or reports an error.
  if (isInstalling(in) && !installingFrom_) {
    // The earlier snapshot is preferred as the baseline. With no version known the baseline is
    // empty, and any version reported after the install then counts as new.
    const auto before = last_ ? firmwareVersion(*last_) : std::nullopt;
    installingFrom_ = before ? *before : firmwareVersion(in).value_or("");
  }
  if (installingFrom_) {
    const auto version = firmwareVersion(in);
    // An error already present in the previous snapshot is taken as left over and does not end
    // this install.
    if (const auto error = otaError(in); error && !(last_ && otaError(*last_) == error)) {
      installingFrom_.reset();
      // With a baseline of 1.2.0, a snapshot that reports 1.3.0 and no longer installs ends the
      // wait as a success.
      notify("Firmware update failed", "Zerin TX could not update its firmware: " + *error);
    } else if (version && *version != *installingFrom_ && !isInstalling(in)) {
      installingFrom_.reset();
      notify("Firmware v" + *version + " installed",
             "Zerin TX restarted with firmware v" + *version + ".");
    }
  }
  // Over HTTP, to the puck's own access point: the upload's end.
  if (last_ && last_->otaIsUploading && !in.otaIsUploading) {
    if (in.otaLastError)
      notify("Firmware upload failed", *in.otaLastError);
    else
      notify("Firmware uploaded",
             in.otaStatusMessage.value_or("Zerin TX installs it and restarts."));
  }
}

void DesktopNotifier::notify(std::string summary, std::string body) {
  if (popoverShown_)
    return;
  notifications_.show({std::move(summary), std::move(body)});
}

} // namespace dialgrove::ui
