#pragma once
// The system log: where the traces of the puck link, the sockets, USB, meters and Wi-Fi go, one
// line per call (the journal on Linux). Callers pass the whole line, brand prefix included; the
// text is never treated as a format.

#include <string_view>

namespace dialgrove::platform {

class SystemLog {
public:
  virtual ~SystemLog() = default;

  // Writes one entry. Callable from any thread; returns once the entry has been handed over and
  // never fails towards the caller.
  virtual void log(std::string_view line) = 0;
};

} // namespace dialgrove::platform
