// What reaches the desktop's notifications: each change once, and nothing while the popover is
// open.

#include "ui/DesktopNotifier.h"

#include "platform/fake/Notifications.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace dialgrove::testing {
namespace {

using ui::DesktopNotifier;
using ui::PopoverInputs;

// Without the third argument the status carries no error, which is what tells a plain "idle" from
// a failed update.
PuckOTAStatus ota(std::string state, std::string current, std::optional<std::string> error = {}) {
  PuckOTAStatus s;
  s.state = std::move(state);
  s.current = std::move(current);
  s.error = std::move(error);
  return s;
}

// The values are filled in by position, so a reordered or added field in PuckDeviceInfo has to be
// followed here.
PuckDeviceInfo info(std::string version, bool adopted) {
  return {std::move(version), adopted, 1, adopted ? "studio" : "", "ota_0", "ZTX-BATV2"};
}

// The steps of a case edit one PopoverInputs in turn, so what a step doesn't touch keeps its
// earlier value. The summaries are the complete list in order; an empty firstBody leaves the text
// unchecked.
struct Case {
  const char *name;
  std::vector<std::function<void(PopoverInputs &)>> steps;
  std::vector<std::string> summaries;
  std::string firstBody = "";
};

std::vector<Case> cases() {
  // These helpers capture their value by copy, because the returned steps run long after the
  // helper's parameter is gone.
  auto status = [](FC2SyncStatus s) { return [s](PopoverInputs &in) { in.fc2Status = s; }; };
  const FC2SyncStatus waiting(FC2SyncStatus::Kind::waitingForApproval);
  const FC2SyncStatus scanning(FC2SyncStatus::Kind::scanningQR);
  auto otaState = [](PuckOTAStatus s) { return [s](PopoverInputs &in) { in.otaStatus = s; }; };
  auto device = [](PuckDeviceInfo d) { return [d](PopoverInputs &in) { in.deviceInfo = d; }; };
  // Several cases differ only in what came before. "Timed out." follows a connection that was
  // synced and must stay silent, while an error right after scanning is a failed pairing. Likewise
  // synced is announced only when waiting or scanning led to it. Repeated steps, such as the
  // second HTTP 404, must add nothing.
  return {
      {"pairing approved",
       {status(waiting), status(scanning), status(FC2SyncStatus::connecting()),
        status(FC2SyncStatus::synced())},
       {"Paired with Focusrite Control 2"}},
      {"pairing declined",
       {status(waiting), status(FC2SyncStatus::denied("Pairing rejected in Focusrite Control 2"))},
       {"Pairing declined"},
       "Pairing rejected in Focusrite Control 2"},
      {"pairing failed",
       {status(scanning),
        status(FC2SyncStatus::error("Could not read the QR code shown by Focusrite Control 2."))},
       {"Pairing with Focusrite Control 2 failed"},
       "Could not read the QR code shown by Focusrite Control 2."},
      {"a connection that drops and comes back is no pairing",
       {status(FC2SyncStatus::synced()), status(FC2SyncStatus::connecting()),
        status(FC2SyncStatus::error("Timed out.")), status(FC2SyncStatus::synced())},
       {}},
      {"firmware installed: the puck restarts with the new version",
       {device(info("0.4.2", true)), otaState(ota("downloading", "0.4.2")),
        otaState(ota("verifying", "0.4.2")), otaState(ota("rebooting", "0.4.2")),
        [](PopoverInputs &in) {
          // While the puck restarts, both values are gone. The later steps mention only 0.5.0, so
          // the notifier has to remember the update across this gap.
          in.otaStatus.reset();
          in.deviceInfo.reset();
        },
        device(info("0.5.0", true)), otaState(ota("idle", "0.5.0"))},
       {"Firmware v0.5.0 installed"},
       "Zerin TX restarted with firmware v0.5.0."},
      {"firmware failed",
       {otaState(ota("idle", "0.4.2")), otaState(ota("downloading", "0.4.2")),
        otaState(ota("idle", "0.4.2", "download failed: HTTP 404")),
        otaState(ota("idle", "0.4.2", "download failed: HTTP 404"))},
       {"Firmware update failed"},
       "Zerin TX could not update its firmware: download failed: HTTP 404"},
      {"a check for updates installs nothing",
       {otaState(ota("idle", "0.4.2")), otaState(ota("checking", "0.4.2")),
        otaState(ota("available", "0.4.2"))},
       {}},
      {"an upload over HTTP that ends well, and one that fails",
       {[](PopoverInputs &in) { in.otaIsUploading = true; },
        [](PopoverInputs &in) {
          // The flag and the message change in one step, so a single update sees the upload ended
          // and how it went.
          in.otaIsUploading = false;
          in.otaStatusMessage = "Upload complete. Puck will reboot.";
        },
        [](PopoverInputs &in) { in.otaIsUploading = true; },
        [](PopoverInputs &in) {
          // The success message of the first upload is still set at this point; otaLastError is
          // what marks this one as failed.
          in.otaIsUploading = false;
          in.otaLastError = "HTTP 500";
        }},
       {"Firmware uploaded", "Firmware upload failed"},
       "Upload complete. Puck will reboot."},
      {"a new puck ready to adopt, once",
       {[](PopoverInputs &in) { in.isUnadoptedPuckConnected = true; }, // no device info yet
        device(info("0.4.2", false)), device(info("0.4.2", false))},
       {"New Zerin TX Puck Found"}},
  };
}

// What the desktop was shown for the case's steps, with the popover open or closed throughout
// and closed once more at the end.
std::vector<platform::Notification> shownFor(const Case &c, bool popoverShown) {
  platform::fake::Notifications notifications;
  DesktopNotifier notifier(notifications);
  PopoverInputs in;
  // The first update has untouched inputs and gives the notifier a state to compare the steps
  // with.
  notifier.update(in, popoverShown);
  for (const auto &step : c.steps) {
    step(in);
    notifier.update(in, popoverShown);
  }
  // Nothing has changed since the last step. After a closed run this catches a notification sent
  // twice, after an open run one that was held back until the popover closed.
  notifier.update(in, false);
  return notifications.shown;
}

TEST(DesktopNotifierTest, EachChangeIsNotifiedOnceWhileThePopoverIsClosed) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    const auto shown = shownFor(c, false);
    std::vector<std::string> summaries;
    for (const auto &n : shown)
      summaries.push_back(n.summary);
    // Comparing whole lists catches missing, extra and misordered notifications alike.
    EXPECT_EQ(summaries, c.summaries);
    // EXPECT_EQ doesn't stop the test, so shown may be empty here, and front() on an empty vector
    // is undefined.
    if (!c.firstBody.empty() && !shown.empty()) {
      EXPECT_EQ(shown.front().body, c.firstBody);
    }
  }
}

TEST(DesktopNotifierTest, NothingWhileThePopoverIsOpenAndNothingLaterForWhatItShowed) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(shownFor(c, true).empty());
  }
}

} // namespace
} // namespace dialgrove::testing
