#pragma once
// One companion per user session. The first start holds the claim for as long as it runs; a
// later start hands over to it (the running one is asked to show its popover) and ends, so two
// processes never share the knob, the FC2 link or the diagnostic log.

#include "core/Expected.h"
#include "runtime/Loop.h"

#include <functional>
#include <string>

namespace dialgrove::platform {

class SingleInstance {
public:
  enum class Claim {
    first,      // this process is the one: serve() the hand-overs
    handedOver, // another one runs and was asked to show itself: end this start
  };
  // The error: another instance holds the claim but could not be asked (it did not answer).
  using ClaimResult = Expected<Claim, std::string>;

  virtual ~SingleInstance() = default;

  // Blocks for at most a few seconds; call once, before anything else is started.
  virtual ClaimResult claim() = 0;

  // After claim() gave `first`: `onHandOver` runs on the loop's thread each time a later start
  // hands over, for as long as the returned handle lives. Loop thread only.
  virtual runtime::ReadWatch serve(runtime::Loop &loop, std::function<void()> onHandOver) = 0;

  // How the claim is held, for the log ("D-Bus name …", "lock …", or why nothing guards it).
  virtual std::string description() const = 0;

protected:
  SingleInstance() = default;
  SingleInstance(const SingleInstance &) = delete;
  SingleInstance &operator=(const SingleInstance &) = delete;
};

} // namespace dialgrove::platform
