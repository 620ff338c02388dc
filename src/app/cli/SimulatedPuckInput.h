#pragma once
// What `puck watch --simulated` reads on standard input: one JSON command per line that turns the
// simulated knob, sends raw packets, drops and restores the link, adopts, asks for the update
// mode, plugs and unplugs interfaces. Lines are taken in order, one per loop turn, so that what a
// line caused (a notification, a disconnect) is delivered before the next acts; {"wait":S} holds
// the following ones for S seconds, {"waitFor":"linkReady"} (or a connection state) until that has
// happened. Knob turns, packets and the update-mode command wait (up to linkWaitSeconds) for the
// link to be ready. A line that is not understood is reported on stderr and skipped.
//
// Loop thread only; the components given must outlive it.

#include "app/cli/InputLines.h"
#include "companion/AdoptionStore.h"
#include "companion/PuckCentral.h"
#include "platform/fake/BLECentral.h"
#include "platform/fake/SimulatedPuck.h"
#include "platform/fake/USBDevices.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Signal.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dialgrove::cli {

class SimulatedPuckInput {
public:
  static constexpr double linkWaitSeconds = 10.0;

  // `onEnd` runs once the input has ended and every line has been taken.
  SimulatedPuckInput(runtime::Loop &loop, platform::fake::BLECentral &ble,
                     platform::fake::SimulatedPuck &puck, AdoptionStore &store,
                     PuckCentral &central, platform::fake::USBDevices &usb,
                     std::function<void()> onEnd);
  SimulatedPuckInput(const SimulatedPuckInput &) = delete;
  SimulatedPuckInput &operator=(const SimulatedPuckInput &) = delete;

  void feed(std::string_view bytes);
  void end();

private:
  void drain();
  static bool needsLink(const std::string &text);
  void holdForLink();
  void apply(const std::string &text);
  static bool isAwaitable(const std::string &what);
  bool awaitedHasHappened() const;
  void checkAwaited();
  void attachOrDetach(bool attach, const std::string &modelName);
  void turn(const nlohmann::json &value);
  void note(const std::string &message) const;

  runtime::Loop &loop_;
  platform::fake::BLECentral &ble_;
  platform::fake::SimulatedPuck &puck_;
  AdoptionStore &store_;
  PuckCentral &central_;
  platform::fake::USBDevices &usb_;
  std::uint64_t nextRegistryID_;
  std::function<void()> onEnd_;
  InputLines lines_;
  std::size_t lineNumber_ = 0;
  bool ended_ = false;
  bool lineScheduled_ = false;
  bool linkGivenUp_ = false;
  runtime::Timer linkDeadline_;
  std::optional<std::string> awaited_;
  runtime::Timer waiting_;
  runtime::Subscription centralChanged_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove::cli
