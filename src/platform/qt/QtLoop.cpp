#include "platform/qt/QtLoop.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace dialgrove::platform::qt {

namespace {

// Qt timers take an int of milliseconds; longer delays are covered by re-arming.
constexpr double kMaxTimerMs = static_cast<double>(std::numeric_limits<int>::max());

void runLogged(const runtime::Work &fn) {
  try {
    fn();
  } catch (const std::exception &e) {
    qCritical("Tessalumen loop: uncaught exception: %s", e.what());
  } catch (...) {
    qCritical("Tessalumen loop: uncaught exception of unknown type");
  }
}

int nextInterval(double &remainingMs) {
  const double step = remainingMs > kMaxTimerMs ? kMaxTimerMs : remainingMs;
  remainingMs -= step;
  return static_cast<int>(step);
}

} // namespace

QtLoop::QtLoop()
    : context_(std::make_unique<QObject>()), start_(std::chrono::steady_clock::now()) {}

// Deleting the context drops the posted calls still queued for it and its timers.
QtLoop::~QtLoop() = default;

void QtLoop::post(runtime::Work fn) {
  if (!fn) {
    return;
  }
  QMetaObject::invokeMethod(
      context_.get(), [fn = std::move(fn)] { runLogged(fn); }, Qt::QueuedConnection);
}

runtime::Timer QtLoop::after(double seconds, runtime::Work fn) {
  auto state = std::make_shared<runtime::detail::TimerState>();
  const double delay = runtime::clampDelay(seconds);
  if (!fn || std::isinf(delay)) {
    // Never due: nothing to schedule, but the handle still reports it as pending.
    if (!fn) {
      state->cancelled = true;
    }
    return runtime::Timer(std::move(state));
  }
  double remainingMs = std::ceil(delay * 1000.0);
  const int firstInterval = nextInterval(remainingMs);
  auto *timer = new QTimer(context_.get());
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, context_.get(),
                   [state, timer, remainingMs, fn = std::move(fn)]() mutable {
                     if (remainingMs > 0 && !state->cancelled) {
                       timer->start(nextInterval(remainingMs));
                       return;
                     }
                     timer->deleteLater();
                     if (state->claimForFiring()) {
                       runLogged(fn);
                     }
                   });
  QPointer<QTimer> weakTimer(timer);
  state->release = [weakTimer] {
    if (weakTimer) {
      weakTimer->stop();
      weakTimer->deleteLater();
    }
  };
  timer->start(firstInterval);
  return runtime::Timer(std::move(state));
}

double QtLoop::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

} // namespace dialgrove::platform::qt
