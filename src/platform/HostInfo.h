#pragma once
// Facts about this computer that the companion shows or sends to the puck.

#include <string>

namespace dialgrove::platform {

class HostInfo {
public:
  virtual ~HostInfo() = default;

  // The computer's user-visible name: the "pretty" name the user gave it when there is one, else
  // the network host name. Given as the system reports it (not trimmed, not cut); empty only when
  // the system reports no name at all.
  virtual std::string localHostName() const = 0;
};

} // namespace dialgrove::platform
