#pragma once
// The system log: where the traces of the puck link, the sockets, USB, meters and Wi-Fi go, one
// line per call (the journal on Linux). Callers pass the whole line, brand prefix included; the
// text is never treated as a format. Each line has a priority, so that a user's log tool can
// show the errors alone (`journalctl -p err`); log() is an ordinary line (notice).

#include <string_view>

namespace dialgrove::platform {

class SystemLog {
public:
  enum class Priority { error, warning, notice, info };

  virtual ~SystemLog() = default;

  // Writes one entry. Callable from any thread; returns once the entry has been handed over and
  // never fails towards the caller.
  virtual void log(std::string_view line) = 0;
  // The same at a priority; a log that keeps no priorities writes the line as log() does.
  virtual void write(Priority priority, std::string_view line) {
    (void)priority;
    log(line);
  }

  // A failure: something the user asked for, or relies on, did not happen.
  void error(std::string_view line) { write(Priority::error, line); }
  // Something is missing or degraded, and the rest runs on.
  void warning(std::string_view line) { write(Priority::warning, line); }
};

} // namespace dialgrove::platform
