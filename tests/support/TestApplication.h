#pragma once
// The QCoreApplication a Qt test needs, together with the argument vector it keeps pointers into,
// so both live exactly as long. One per thread, made before any Qt object of the test; it is the
// application itself, so it serves as a context object too (QTimer::singleShot(ms, &app, ...)).

#include <QCoreApplication>

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace dialgrove::testing {

// A base of its own so that it is built before the QCoreApplication that points into it.
struct TestApplicationArguments {
  explicit TestApplicationArguments(std::string_view name) {
    const std::size_t length = std::min(name.size(), sizeof name_ - 1);
    std::copy_n(name.begin(), length, name_);
  }

  int argc_ = 1;
  char name_[32] = {};
  char *argv_[2] = {name_, nullptr};
};

class TestApplication : private TestApplicationArguments, public QCoreApplication {
public:
  explicit TestApplication(std::string_view name)
      : TestApplicationArguments(name), QCoreApplication(argc_, argv_) {}
  TestApplication(const TestApplication &) = delete;
  TestApplication &operator=(const TestApplication &) = delete;
};

} // namespace dialgrove::testing
