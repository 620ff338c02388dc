/*
 * Carries control values, labels and a host status to the knob, and uses the feedback gate to
 * settle which side wins when knob and FC2 both move a control. Values from FC2 enter through
 * handleFC2Update and leave through forwardToKnob, either at once or later from a per-control
 * reconcile task. Two endless loops drive the polling and the status, while link-ready starts a
 * one-off resend of labels, values and status. What was last sent is remembered only after a
 * successful write, so a failed one does not count as delivered.
 */
#include "companion/FC2SyncCoordinator.h"

#include "companion/FC2Presence.h"
#include "companion/TessalumenDiag.h"
#include "core/BLEMIDIHostEncoder.h"
#include "runtime/Waiter.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace dialgrove {

namespace {

namespace Encoder = BLEMIDIHostEncoder;

// With cc 7, value 64 and rest "sent" this gives "FC2 -> knob CC 7 = 64 (sent)". to_string prints
// the bytes as numbers, where a stream would print them as characters.
std::string ccLine(std::uint8_t cc, std::uint8_t value, std::string_view rest) {
  return "FC2 -> knob CC " + std::to_string(cc) + " = " + std::to_string(value) + " (" +
         std::string(rest) + ")";
}

} // namespace

FC2SyncCoordinator::FC2SyncCoordinator(runtime::Loop &loop, std::unique_ptr<FC2RemoteClient> remote,
                                       std::unique_ptr<FC2SettingsWatcher> watcher,
                                       PuckCentral &puck, ScarlettUSBDetector &usbDetector,
                                       FC2Discovery discovery,
                                       runtime::BackgroundRunner &background,
                                       platform::RunningApplications &applications,
                                       platform::UserDefaults &defaults,
                                       platform::SystemLog &systemLog)
    : loop_(loop), remote_(std::move(remote)), watcher_(std::move(watcher)), puck_(puck),
      usbDetector_(usbDetector), discovery_(std::move(discovery)), background_(background),
      applications_(applications), defaults_(defaults), systemLog_(systemLog) {
  remoteChanged_ = remote_->changed.connect(lifetime_.guard([this] { changed.emit(); }));
  remote_->onUpdate = lifetime_.guard(
      [this](const FC2StateUpdate &update) { handleFC2Update(update.cc, update.value); });
  puck_.onKnobCC =
      lifetime_.guard([this](std::uint8_t cc, std::uint8_t value) { handleKnobCC(cc, value); });
  labelsDelivered_ =
      watcher_->labels.subscribe(lifetime_.guard([this](const FC2SettingsParser::LabelMap &labels) {
        // Stored before the push, because pushLabels sends nothing while the link is down; the
        // forced push after link-ready then sends this map.
        lastLabels_ = labels;
        pushLabels(false);
      }));
  puck_.onMIDILinkReady = lifetime_.guard([this] { handleLinkReady(); });
}

FC2SyncCoordinator::~FC2SyncCoordinator() {
  // The puck central outlives this object: its callbacks must not reach a gone coordinator.
  puck_.onKnobCC = nullptr;
  puck_.onMIDILinkReady = nullptr;
  remote_->onUpdate = nullptr;
}

void FC2SyncCoordinator::start() {
  if (started_) {
    return;
  }
  started_ = true;
  // The constructor has already installed the callbacks, so whatever these two starts deliver is
  // handled.
  watcher_->start();
  remote_->start();
  tasks_.spawn(pollLoop());
  tasks_.spawn(hostStatusLoop());
}

// Each loop runs its work to the end and only then sleeps, so a slow poll or probe delays the
// next one rather than being overlapped or skipped.
runtime::Task<void> FC2SyncCoordinator::pollLoop() {
  const runtime::CancelToken token = co_await runtime::currentToken();
  for (;;) {
    // A fresh waiter for each round. The next poll cannot begin until pollState calls its
    // completion, which is what keeps polls from overlapping.
    runtime::Waiter<void> finished(loop_);
    remote_->pollState([finished]() mutable { finished.complete(); });
    co_await finished;
    if (!co_await runtime::sleep(loop_, pollSeconds, token)) {
      co_return;
    }
  }
}

runtime::Task<void> FC2SyncCoordinator::hostStatusLoop() {
  const runtime::CancelToken token = co_await runtime::currentToken();
  for (;;) {
    co_await refreshHostStatus(false);
    if (!co_await runtime::sleep(loop_, hostStatusSeconds, token)) {
      co_return;
    }
  }
}

void FC2SyncCoordinator::handleKnobCC(std::uint8_t cc, std::uint8_t value) {
  // Recorded first, so that the pending check and the hold-off time read by the reconcile task
  // take this turn into account.
  feedbackGate_.recordKnobCC(cc, value, loop_.now());
  if (feedbackGate_.hasPendingReconcile(cc)) {
    scheduleReconcile(cc);
  }
}

void FC2SyncCoordinator::handleFC2Update(std::uint8_t cc, std::uint8_t value) {
  switch (feedbackGate_.evaluateFC2Update(cc, value, loop_.now())) {
  case FC2FeedbackGate::Decision::forward:
    forwardToKnob(cc, value, std::nullopt);
    return;
  case FC2FeedbackGate::Decision::unchanged:
    TessalumenDiag::log(ccLine(cc, value, "skipped, unchanged"));
    return;
  case FC2FeedbackGate::Decision::heldForLocalTurn:
    TessalumenDiag::log(ccLine(cc, value, "held, knob turning"));
    // The held value is not sent here; the task asks the gate again after the hold-off, so the
    // control still settles if FC2 reports nothing more.
    scheduleReconcile(cc);
    return;
  }
}

void FC2SyncCoordinator::forwardToKnob(std::uint8_t cc, std::uint8_t value,
                                       std::optional<std::string> note) {
  bool sent = false;
  // Three cases end as "skipped" in the log: the echo guard suppresses the value, the knob was
  // already sent it, or the write fails. A failed write updates neither record, so the same value
  // can be tried again.
  if (!puck_.echoGuard.shouldSuppressHostUpdate(Encoder::defaultChannel, cc, loop_.now())) {
    const auto last = puck_.lastHostCCSent.find(cc);
    if (last == puck_.lastHostCCSent.end() || last->second != value) {
      sent = puck_.writeBLEMIDI(Encoder::controlChangePacket(Encoder::defaultChannel, cc, value));
      if (sent) {
        puck_.lastHostCCSent[cc] = value;
        feedbackGate_.recordForwarded(cc, value);
      }
    }
  }
  std::string rest = sent ? "sent" : "skipped";
  if (note) {
    rest += ", " + *note;
  }
  rest += puck_.isMIDILinkReady.get() ? ", midiLinkReady=true" : ", midiLinkReady=false";
  TessalumenDiag::log(ccLine(cc, value, rest));
}

void FC2SyncCoordinator::scheduleReconcile(std::uint8_t cc) {
  // Tasks are keyed by the canonical number, so control numbers that share one also share a single
  // task. A newer request cancels the waiting task and replaces its handle.
  const std::uint8_t k = FC2FeedbackGate::canonicalCC(cc);
  if (const auto it = reconcileTasks_.find(k); it != reconcileTasks_.end()) {
    it->second.cancel();
  }
  reconcileTasks_[k] = tasks_.spawn(reconcileAfterHoldOff(k));
}

runtime::Task<void> FC2SyncCoordinator::reconcileAfterHoldOff(std::uint8_t k) {
  const runtime::CancelToken token = co_await runtime::currentToken();
  for (;;) {
    // A cancelled task returns without erasing its map entry, because that entry may already hold
    // the handle of its replacement.
    if (token.cancelled()) {
      co_return;
    }
    // Asked again after each sleep, so a hold-off extended in the meantime is waited out too. With
    // 0.5 s remaining, the task sleeps 0.52 s.
    const double remaining = feedbackGate_.holdOffRemaining(k, loop_.now());
    if (remaining <= 0) {
      break;
    }
    if (!co_await runtime::sleep(loop_, remaining + reconcileMarginSeconds, token)) {
      co_return;
    }
  }
  reconcileTasks_.erase(k);
  // The pending value may have been settled while this task slept; then there is nothing to
  // reconcile.
  if (!feedbackGate_.hasPendingReconcile(k)) {
    co_return;
  }
  const auto value = feedbackGate_.reconcile(k, loop_.now());
  if (!value) {
    TessalumenDiag::log("FC2 -> knob CC " + std::to_string(k) +
                        " reconcile: knob and FC2 agree, nothing sent");
    co_return;
  }
  forwardToKnob(k, *value, "reconciled after knob turn");
}

std::size_t FC2SyncCoordinator::pendingReconcileTasks() const {
  // Handles of finished or cancelled tasks can still sit in the map, so its size alone would count
  // too many.
  return static_cast<std::size_t>(std::count_if(reconcileTasks_.begin(), reconcileTasks_.end(),
                                                [](const auto &e) { return !e.second.done(); }));
}

void FC2SyncCoordinator::handleLinkReady() {
  linkReadyAt_ = loop_.now();
  // With no last status, the next refresh counts as a change and is sent whatever the knob was
  // told before.
  lastHostStatus_.reset();
  puck_.sendHostStatus(Encoder::rawValue(Encoder::HostStatusState::starting), 0);
  tasks_.spawn(settleAfterLinkReady());
}

runtime::Task<void> FC2SyncCoordinator::settleAfterLinkReady() {
  const runtime::CancelToken token = co_await runtime::currentToken();
  if (!co_await runtime::sleep(loop_, linkSettleSeconds, token)) {
    co_return;
  }
  // Forced, so that labels equal to those in lastSentLabels_ go out again as well.
  pushLabels(true);
  // What FC2 changed while the knob was away (dim is never polled, so it would stay wrong): the
  // current value of every control, once, through the gate as any other value.
  const auto values = remote_->currentValues();
  for (const auto &[cc, value] : values) {
    handleFC2Update(cc, value);
  }
  // Comes 0.8 s after link-ready, inside the 1.5 s starting window, so it repeats "starting"
  // unless FC2 is synced by then.
  co_await refreshHostStatus(true);
}

void FC2SyncCoordinator::pushLabels(bool force) {
  // Applies to a forced push too. Nothing is queued, as lastLabels_ keeps the names for the next
  // link-ready.
  if (!puck_.isMIDILinkReady.get()) {
    return;
  }
  // The map is ordered by kind, then index: the order the knob is sent them in.
  for (const auto &[target, name] : lastLabels_) {
    if (!force) {
      const auto sent = lastSentLabels_.find(target);
      if (sent != lastSentLabels_.end() && sent->second == name) {
        continue;
      }
    }
    // writeBLEMIDI checks the peripheral is connected and has the characteristic, and picks the
    // write type from the characteristic's properties.
    if (!puck_.writeBLEMIDI(Encoder::setLabelPacket(target.kind, target.index, name))) {
      // Left out of lastSentLabels_, so the next push, forced or not, tries this label again; the
      // others still go out.
      continue;
    }
    lastSentLabels_[target] = name;
    TessalumenDiag::log("label -> knob kind=" + std::to_string(target.kind) +
                        " index=" + std::to_string(target.index) + " " + name);
  }
}

bool FC2SyncCoordinator::isFocusriteControlRunning(platform::RunningApplications &applications) {
  return FC2Presence::isFocusriteControlRunning(applications);
}

bool FC2SyncCoordinator::midiOnly() const {
  // An absent setting counts as false.
  return defaults_.boolValue(midiOnlyKey).value_or(false);
}

runtime::Task<void> FC2SyncCoordinator::refreshHostStatus(bool force) {
  if (!puck_.isMIDILinkReady.get()) {
    co_return;
  }
  // Taken once, before the background waits, so every interval below is measured from the start of
  // the refresh and not from its end.
  const double now = loop_.now();
  // Named locals, not temporaries inside the co_await: GCC 12 mishandles non-trivial temporaries
  // there.
  auto scan = [&applications = applications_] { return isFocusriteControlRunning(applications); };
  // The job holds only the applications reference and calls a static method, so it touches no
  // coordinator state off the loop thread. The USB and sync states are read after it, when they
  // are current.
  const bool running = co_await runtime::inBackground(background_, loop_, std::move(scan));
  const bool attached = !usbDetector_.connectedInterfaces->empty();
  const bool synced = remote_->status->kind() == FC2SyncStatus::Kind::synced;

  // The probe runs only when the application and the interface are there but no sync exists;
  // otherwise the previous answer stays. After a check at 20.0 s, unforced refreshes at 23, 26 and
  // 29 s skip it, and one at 30 s or later probes again.
  if (running && attached && !synced &&
      (force || now - reachabilityCheckedAt_ >= reachabilityRecheckSeconds)) {
    // Set before the wait, so an unforced refresh that overlaps this one does not start a second
    // probe.
    reachabilityCheckedAt_ = now;
    auto found = co_await discovery_.locateAsync(background_, loop_);
    remoteServerReachable_ = found.has_value();
  }

  HostStatus decided;
  // For a link ready at 100.0 s, an unsynced refresh begun at 100.8 s still says "starting"; one
  // begun at 101.5 s or later decides from the facts gathered above.
  if (now - linkReadyAt_ < startingWindowSeconds && !synced) {
    decided = {Encoder::rawValue(Encoder::HostStatusState::starting), 0};
  } else {
    const auto d =
        Encoder::decideHostStatus(running, attached, synced, remoteServerReachable_, midiOnly());
    decided = {Encoder::rawValue(d.state), d.flags};
  }
  const bool changedStatus = !lastHostStatus_ || *lastHostStatus_ != decided;
  // An unchanged status sent at 40 s is held back at 49 s (9 < 10) and repeated at 52 s.
  if (!force && !changedStatus && now - lastHostStatusSentAt_ < hostStatusRepeatSeconds) {
    co_return;
  }
  // Leaves the last status and its time untouched, so the next refresh finds it still due.
  if (!puck_.sendHostStatus(decided.state, decided.flags)) {
    co_return;
  }
  // Only changes reach the system log; the periodic repeats would fill it.
  if (changedStatus) {
    char line[80];
    std::snprintf(line, sizeof line, "Tessalumen host status -> knob state=%d flags=%d",
                  decided.state, decided.flags);
    systemLog_.log(line);
  }
  lastHostStatus_ = decided;
  lastHostStatusSentAt_ = now;
}

} // namespace dialgrove
