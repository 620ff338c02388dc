#pragma once
// A private Xvfb for tests that need a display: started on a free display number (Xvfb picks it
// and reports it through -displayfd), waited for within a bound, and ended with the test.

#include "ReportingDaemon.h"

#include <optional>
#include <string>

namespace dialgrove::testing {

class XvfbServer {
public:
  // Starts Xvfb with one true-colour screen of `width` by `height` pixels (1280x1024 unless
  // given); error() says why when it did not come up.
  explicit XvfbServer(int width = 1280, int height = 1024)
      : server_({"Xvfb", "-displayfd", "{fd}", "-screen", "0",
                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                 "-noreset"},
                std::chrono::seconds(15)) {
    if (const auto &number = server_.line()) {
      display_ = ":" + *number;
    } else {
      error_ = "Xvfb did not start within 15 s (is the xvfb package installed? scripts/setup "
               "installs it)";
    }
  }

  const std::optional<std::string> &display() const { return display_; }
  const std::string &error() const { return error_; }

private:
  // Xvfb writes the display number and a newline once it accepts clients.
  ReportingDaemon server_;
  std::optional<std::string> display_;
  std::string error_;
};

} // namespace dialgrove::testing
