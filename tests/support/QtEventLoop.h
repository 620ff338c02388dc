#pragma once
// Runs Qt's event loop in tests until a condition holds, with a bound so a fault cannot hang
// ctest. Needs a QCoreApplication on the calling thread.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace dialgrove::testing {

// True once `done()` holds; false when `limit` passed first.
inline bool spinUntil(const std::function<bool()> &done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Wakes the wait below regularly, so the deadline is seen even when nothing else happens.
  QTimer tick;
  tick.start(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Runs the loop for `duration` whatever happens, to show that something does not happen.
inline void spinFor(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  spinUntil([&] { return std::chrono::steady_clock::now() >= end; }, duration * 2);
}

} // namespace dialgrove::testing
