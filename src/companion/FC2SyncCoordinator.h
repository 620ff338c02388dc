#pragma once
// The driver of the companion: it ties the link to Focusrite Control 2 (FC2RemoteClient) and the
// settings watcher (FC2SettingsWatcher) to the puck (PuckCentral) and the USB detector.
//
// - Every control value FC2 reports goes through the feedback gate and, when the gate allows, to
//   the knob as a Control Change on channel 1, unless the knob itself just sent that control (the
//   puck's echo guard) or the knob was already sent that value.
// - Every knob turn is recorded in the gate, so that FC2 values for the control being turned are
//   held and settled once the knob is left alone (one reconcile task per control).
// - FC2's state is polled 0.3 s after the previous poll ended; the host status is refreshed 3 s
//   after the previous refresh ended (sent on a change and at least every 10 s); the labels go to
//   the knob when they change and, all of them, after every link-ready, followed by the current
//   value of every control the remote client has read.
//
// Loop thread only; one per process, created after the puck central and the USB detector, which
// must outlive it. Its change signal re-emits every change of the remote client. The running
// check (a /proc scan) and the reachability probe (DNS-SD, a second or two) run on the background
// runner, so the loop never waits for them. Nothing here throws; every decision is a line in the
// diagnostic log.

#include "companion/FC2Discovery.h"
#include "companion/FC2RemoteClient.h"
#include "companion/FC2SettingsWatcher.h"
#include "companion/PuckCentral.h"
#include "companion/ScarlettUSBDetector.h"
#include "core/FC2FeedbackGate.h"
#include "core/FC2SettingsParser.h"
#include "platform/RunningApplications.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "runtime/BackgroundRunner.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Signal.h"
#include "runtime/Task.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace dialgrove {

class FC2SyncCoordinator {
public:
  static constexpr double pollSeconds = 0.3;
  static constexpr double hostStatusSeconds = 3.0;
  static constexpr double holdOffSeconds = 0.8;
  static constexpr int gateTolerance = 1;
  // A reconcile wakes this long after the hold-off's end, so that it finds the hold-off over.
  static constexpr double reconcileMarginSeconds = 0.02;
  // After link-ready: when the labels and the forced status go out, and how long "starting"
  // stands unless FC2 is already synced.
  static constexpr double linkSettleSeconds = 0.8;
  static constexpr double startingWindowSeconds = 1.5;
  // An unchanged status is sent again this often, and the server probed again this often.
  static constexpr double hostStatusRepeatSeconds = 10.0;
  static constexpr double reachabilityRecheckSeconds = 10.0;
  // Read on every refresh; nothing here writes it.
  static constexpr const char *midiOnlyKey = "com.halvorsine.tessalumen.fc2.midiOnly";

  struct HostStatus {
    std::uint8_t state = 0;
    std::uint8_t flags = 0;
    friend bool operator==(const HostStatus &, const HostStatus &) = default;
  };

  // Takes the remote client and the watcher; installs every callback (on the remote client, the
  // watcher and the puck central). `discovery` is the reachability probe.
  FC2SyncCoordinator(runtime::Loop &loop, std::unique_ptr<FC2RemoteClient> remote,
                     std::unique_ptr<FC2SettingsWatcher> watcher, PuckCentral &puck,
                     ScarlettUSBDetector &usbDetector, FC2Discovery discovery,
                     runtime::BackgroundRunner &background,
                     platform::RunningApplications &applications, platform::UserDefaults &defaults,
                     platform::SystemLog &systemLog);
  ~FC2SyncCoordinator();
  FC2SyncCoordinator(const FC2SyncCoordinator &) = delete;
  FC2SyncCoordinator &operator=(const FC2SyncCoordinator &) = delete;

  // Every change of the remote client, re-emitted.
  runtime::Signal<> changed;

  FC2RemoteClient &remote() { return *remote_; }
  const FC2RemoteClient &remote() const { return *remote_; }
  FC2SettingsWatcher &watcher() { return *watcher_; }

  // The watcher, the remote session, the poll and the host-status loops. Once; later calls do
  // nothing.
  void start();

  // The handlers the callbacks call; public so that a caller can drive them directly.
  void handleKnobCC(std::uint8_t cc, std::uint8_t value);
  void handleFC2Update(std::uint8_t cc, std::uint8_t value);
  void handleLinkReady();
  void pushLabels(bool force);
  // Ends when the status was decided (and sent, if due); the running check and the probe run on
  // the background runner meanwhile.
  runtime::Task<void> refreshHostStatus(bool force);

  // Whether a Focusrite application runs now; blocks for the scan, so not on the loop's thread.
  static bool isFocusriteControlRunning(platform::RunningApplications &applications);

  const std::optional<HostStatus> &lastHostStatus() const { return lastHostStatus_; }
  bool remoteServerReachable() const { return remoteServerReachable_; }
  const FC2SettingsParser::LabelMap &lastLabels() const { return lastLabels_; }
  const FC2SettingsParser::LabelMap &lastSentLabels() const { return lastSentLabels_; }
  const FC2FeedbackGate &feedbackGate() const { return feedbackGate_; }
  // Controls with a reconcile task waiting (canonical numbers).
  std::size_t pendingReconcileTasks() const;

private:
  void forwardToKnob(std::uint8_t cc, std::uint8_t value, std::optional<std::string> note);
  void scheduleReconcile(std::uint8_t cc);
  runtime::Task<void> reconcileAfterHoldOff(std::uint8_t k);
  runtime::Task<void> settleAfterLinkReady();
  runtime::Task<void> pollLoop();
  runtime::Task<void> hostStatusLoop();
  bool midiOnly() const;

  runtime::Loop &loop_;
  std::unique_ptr<FC2RemoteClient> remote_;
  std::unique_ptr<FC2SettingsWatcher> watcher_;
  PuckCentral &puck_;
  ScarlettUSBDetector &usbDetector_;
  FC2Discovery discovery_;
  runtime::BackgroundRunner &background_;
  platform::RunningApplications &applications_;
  platform::UserDefaults &defaults_;
  platform::SystemLog &systemLog_;

  std::optional<HostStatus> lastHostStatus_;
  double lastHostStatusSentAt_ = 0;
  bool remoteServerReachable_ = false;
  double reachabilityCheckedAt_ = 0;
  double linkReadyAt_ = 0;
  bool started_ = false;
  runtime::Subscription remoteChanged_;
  runtime::Subscription labelsDelivered_;
  FC2SettingsParser::LabelMap lastLabels_;
  FC2SettingsParser::LabelMap lastSentLabels_;
  FC2FeedbackGate feedbackGate_{holdOffSeconds, gateTolerance};
  std::map<std::uint8_t, runtime::TaskHandle> reconcileTasks_;

  // Last: tasks and guards go before the fields they use.
  runtime::TaskScope tasks_{loop_};
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove
