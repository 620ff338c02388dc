#pragma once
// What `dialgrove sync` reads on standard input, one JSON command per line, taken in order:
// {"turn":{"cc":28,"value":60}} (optional "channel"), {"drop":true} and {"restore":true} with the
// simulated puck; {"unplug":true}, {"plug":true} (the model unplugged last) and {"plug":"4i4"}
// with a simulated interface; {"wait":SECONDS} with either. A turn waits (up to linkWaitSeconds)
// for the link to be ready, so a script needs no waits of its own. A line that is not understood,
// or not possible in the session, is noted on stderr and skipped.
//
// Loop thread only; what it is given must outlive it.

#include "app/cli/InputLines.h"
#include "app/cli/SimulatedInterface.h"
#include "companion/PuckCentral.h"
#include "platform/fake/BLECentral.h"
#include "platform/fake/SimulatedPuck.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Signal.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace dialgrove::cli {

class SyncInput {
public:
  // How long a knob turn waits for the link to be ready before it is reported as not sent.
  static constexpr double linkWaitSeconds = 10.0;

  // `ble` and `puck` with the simulated puck, `interface` with a simulated interface; null
  // otherwise.
  SyncInput(runtime::Loop &loop, platform::fake::BLECentral *ble,
            platform::fake::SimulatedPuck *puck, SimulatedInterface *interface,
            PuckCentral &central);
  SyncInput(const SyncInput &) = delete;
  SyncInput &operator=(const SyncInput &) = delete;

  void feed(std::string_view bytes);
  void end();

private:
  void drain();
  void apply(const nlohmann::json &j);
  void plugOrUnplug(bool plug, const nlohmann::json &value);
  void turn(const nlohmann::json &value);
  void note(const std::string &message) const;

  runtime::Loop &loop_;
  platform::fake::BLECentral *ble_;
  platform::fake::SimulatedPuck *puck_;
  SimulatedInterface *interface_;
  PuckCentral &central_;
  InputLines lines_;
  std::size_t lineNumber_ = 0;
  bool linkGivenUp_ = false;
  runtime::Timer linkDeadline_;
  runtime::Timer waiting_;
  runtime::Subscription centralChanged_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove::cli
