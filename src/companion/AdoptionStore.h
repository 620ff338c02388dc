#pragma once
// What must survive a restart about the puck adopted by this computer, in the user defaults:
// which puck is adopted and under which host name (published, so the puck central and the
// popover follow them), this computer's stable host identifier, and the unique identifier of the
// virtual MIDI source.
//
// Used on the main thread only.

#include "core/UUID.h"
#include "platform/HostInfo.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "runtime/Published.h"
#include "runtime/Signal.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace dialgrove {

class AdoptionStore {
public:
  // Fired after any published value changes.
  runtime::Signal<> changed;
  // The adopted puck and the host name written to it. Others read and subscribe to them; they
  // change only through saveAdoption() and clearAdoption().
  runtime::Published<std::optional<UUID>> adoptedPeripheralUUID{changed, std::nullopt};
  runtime::Published<std::optional<std::string>> adoptedHostName{changed, std::nullopt};

  static constexpr const char *adoptedPeripheralUUIDKey =
      "com.halvorsine.dialgrove.adoptedPeripheralUUID";
  static constexpr const char *adoptedHostNameKey = "com.halvorsine.dialgrove.adoptedHostName";
  static constexpr const char *hostIDKey = "com.halvorsine.dialgrove.hostID";
  static constexpr const char *virtualMIDIUniqueIDKey =
      "com.halvorsine.dialgrove.virtualMIDIUniqueID";

  static constexpr int maxLocalHostNameBytes = 32;
  // New MIDI unique identifiers lie in minUniqueID ... INT32_MAX.
  static constexpr std::int32_t minUniqueID = 100000;
  static constexpr std::int32_t maxUniqueIDDraw = 2147383647;

  // Returns a uniformly random integer in 0 ... maxUniqueIDDraw.
  using UniqueIDDraw = std::function<std::int32_t()>;
  static std::int32_t systemUniqueIDDraw();

  // Loads the persisted adoption. `log` (optional) receives a line when a value cannot be
  // persisted; `draw` replaces the system random source for MIDI unique identifiers.
  AdoptionStore(platform::UserDefaults &defaults, const platform::HostInfo &host,
                platform::SystemLog *log = nullptr, UniqueIDDraw draw = systemUniqueIDDraw);
  AdoptionStore(const AdoptionStore &) = delete;
  AdoptionStore &operator=(const AdoptionStore &) = delete;

  // This computer's host identifier, never empty; created and persisted on first use.
  std::string hostID();
  // The virtual MIDI source's unique identifier; created and persisted on first use.
  std::int32_t virtualMIDIUniqueID();
  // Persists an identifier that replaced the stored one (when the stored one was taken).
  void replaceVirtualMIDIUniqueID(std::int32_t id);

  // The computer's name, trimmed, the platform's fallback host name ("Mac" on a Mac) when empty,
  // cut to 32 bytes of UTF-8.
  static std::string localHostName(const platform::HostInfo &host);
  std::string localHostName() const { return localHostName(host_); }

  // Persists and publishes the adoption; without a host name, localHostName() is stored.
  void saveAdoption(const UUID &peripheralUUID, std::optional<std::string> hostName = std::nullopt);
  // Removes the adoption; the host identifier and the MIDI unique identifier stay.
  void clearAdoption();

private:
  void logIfFailed(const platform::UserDefaults::WriteResult &result, const char *key);

  platform::UserDefaults &defaults_;
  const platform::HostInfo &host_;
  platform::SystemLog *log_;
  UniqueIDDraw draw_;
};

} // namespace dialgrove
