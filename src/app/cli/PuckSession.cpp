/*
 * Builds the services first and the puck link on top of them, then applies the requested write
 * error to the simulated puck. Options for the simulation are read only when simulated is set,
 * except writeError, which the caller must not give without it.
 */
#include "app/cli/PuckSession.h"

#include "app/cli/Cli.h"
#include "app/cli/SimulatedInterface.h"

#include <vector>

namespace dialgrove::cli {

namespace {

// The simulated puck's identifier: the same on every run, like a real device's.
constexpr const char *simulatedPuckID = "5A17D00C-0000-4000-8000-5A17D00C0001";

} // namespace

PuckSession::PuckSession(const std::string &command, const Options &options) {
  auto created = app::CompanionServices::create();
  if (!created) {
    fail(command, created.error());
  }
  // The components are built on these services, so the services come first; the member order in
  // the class also destroys them last.
  services_ = std::move(*created);

  app::CompanionComponents::Options components;
  components.scope = app::CompanionComponents::Scope::puckLink;
  components.log = &log_;
  if (options.simulated) {
    platform::fake::SimulatedPuck::Options puck;
    puck.identifier = *UUID::parse(simulatedPuckID);
    puck.availableFirmware = "0.5.0";
    puck.wifiJoinFailure = options.wifiJoinFailure;
    puck.wifiConfigWriteWithResponse = options.wifiConfigWriteWithResponse;
    components.simulatedPuck = puck;
    components.simulatedStateFile = options.stateFile;
    std::vector<platform::USBDevice> attached;
    if (options.attached) {
      attached.push_back(SimulatedInterface::firstUnit(*options.attached));
    }
    // Set even when the list is empty, so a simulated session without an attached model still has
    // its own USB list.
    components.simulatedUSB = std::move(attached);
  }
  components_ = std::make_unique<app::CompanionComponents>(*services_, std::move(components));

  if (options.writeError) {
    const auto &a = platform::fake::SimulatedPuck::attributes();
    // One command writes to one of these characteristics, and the session does not know which, so
    // the error is set on all three.
    for (const UUID &c : {a.controlProvision, a.wifiConfig, a.otaConfig}) {
      components_->simulatedPuck()->setWriteError(c, platform::BLEError{*options.writeError});
    }
  }
}

PuckSession::~PuckSession() = default;

} // namespace dialgrove::cli
