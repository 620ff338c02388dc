#include "platform/qt/QtLoop.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <QtGlobal>

#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace dialgrove::platform::qt {

namespace {

// Qt timers take an int of milliseconds; longer delays are covered by re-arming.
constexpr double maxTimerMs = static_cast<double>(std::numeric_limits<int>::max());

template <class F>
void runLogged(F &&fn) {
  try {
    fn();
  } catch (const std::exception &e) {
    qCritical("Tessalumen loop: uncaught exception: %s", e.what());
  } catch (...) {
    qCritical("Tessalumen loop: uncaught exception of unknown type");
  }
}

int nextInterval(double &remainingMs) {
  const double step = remainingMs > maxTimerMs ? maxTimerMs : remainingMs;
  remainingMs -= step;
  return static_cast<int>(step);
}

} // namespace

// Lives on the loop's thread: drains posted work and dispatches timer events.
class QtLoop::Dispatcher final : public QObject {
public:
  void post(runtime::Work fn) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      wake = posted_.empty();
      posted_.push_back(std::move(fn));
    }
    if (wake) {
      QMetaObject::invokeMethod(
          this, [this] { drain(); }, Qt::QueuedConnection);
    }
  }

  runtime::Timer schedule(double delay, runtime::Work fn) {
    auto state = std::make_shared<runtime::detail::TimerState>();
    double remainingMs = std::ceil(delay * 1000.0);
    const int id = startTimer(nextInterval(remainingMs), Qt::PreciseTimer);
    if (id == 0) {
      qCritical("Tessalumen loop: could not start a timer");
      state->cancelled = true;
      return runtime::Timer(std::move(state));
    }
    timers_.emplace(id, Entry{state, std::move(fn), remainingMs});
    QPointer<Dispatcher> self(this);
    auto idRef = std::make_shared<int>(id); // re-arming a long timer changes its id
    timerIds_[id] = idRef;
    state->release = [self, idRef] {
      if (self) {
        self->forget(*idRef);
      }
    };
    return runtime::Timer(std::move(state));
  }

  runtime::ReadWatch watch(int fd, runtime::Work fn) {
    auto state = std::make_shared<runtime::detail::ReadWatchState>(fd, std::move(fn));
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    // The notifier's connection holds the state: a handle dropped inside the callback leaves it
    // alive until the callback returns.
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [state] { runLogged([&state] { state->fire(); }); });
    QPointer<QSocketNotifier> guard(notifier);
    state->release = [guard] {
      if (guard) {
        guard->setEnabled(false);
        guard->deleteLater(); // not at once: this may run inside the notifier's own signal
      }
    };
    return runtime::ReadWatch(std::move(state));
  }

protected:
  void timerEvent(QTimerEvent *event) override {
    const int id = event->timerId();
    auto it = timers_.find(id);
    killTimer(id);
    if (it == timers_.end()) {
      return;
    }
    Entry entry = std::move(it->second);
    timers_.erase(it);
    auto idRef = std::move(timerIds_[id]);
    timerIds_.erase(id);
    if (entry.remainingMs > 0 && !entry.state->cancelled) {
      const int next = startTimer(nextInterval(entry.remainingMs), Qt::PreciseTimer);
      if (next != 0) {
        *idRef = next;
        timerIds_[next] = std::move(idRef);
        timers_.emplace(next, std::move(entry));
        return;
      }
      qCritical("Tessalumen loop: could not re-arm a timer");
    }
    if (entry.state->claimForFiring()) {
      runLogged(entry.fn);
    }
  }

private:
  struct Entry {
    std::shared_ptr<runtime::detail::TimerState> state;
    runtime::Work fn;
    double remainingMs;
  };

  void drain() {
    std::deque<runtime::Work> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(posted_);
    }
    for (auto &fn : batch) {
      runLogged(fn);
    }
  }

  void forget(int id) {
    if (timers_.erase(id) != 0) {
      killTimer(id);
    }
    timerIds_.erase(id);
  }

  std::mutex mutex_;
  std::deque<runtime::Work> posted_;
  std::unordered_map<int, Entry> timers_;
  std::unordered_map<int, std::shared_ptr<int>> timerIds_;
};

QtLoop::QtLoop()
    : dispatcher_(std::make_unique<Dispatcher>()), start_(std::chrono::steady_clock::now()) {}

// Deleting the dispatcher drops its queued wake-up, stops its timers and deletes its socket
// notifiers; handles that outlive the loop find them gone.
QtLoop::~QtLoop() {
  closeMailbox();
}

void QtLoop::post(runtime::Work fn) {
  if (fn) {
    dispatcher_->post(std::move(fn));
  }
}

runtime::Timer QtLoop::after(double seconds, runtime::Work fn) {
  const double delay = runtime::clampDelay(seconds);
  if (!fn || std::isinf(delay)) {
    // A timer that is never due needs no Qt timer; its handle still reports it pending.
    auto state = std::make_shared<runtime::detail::TimerState>();
    state->cancelled = !fn;
    return runtime::Timer(std::move(state));
  }
  return dispatcher_->schedule(delay, std::move(fn));
}

runtime::ReadWatch QtLoop::watchReadable(int fd, runtime::Work fn) {
  if (fd < 0 || !fn) {
    return {};
  }
  return dispatcher_->watch(fd, std::move(fn));
}

double QtLoop::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

} // namespace dialgrove::platform::qt
