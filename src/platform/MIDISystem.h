#pragma once
// The system's MIDI service as the virtual MIDI endpoint uses it: one client with one virtual
// source that other applications can listen to, the list of every source on the system (to notice
// a second port for the knob), and a notification when that set-up changes.
//
// Loop thread only: every call, and every onSetupChanged callback, happens on the loop's thread
// (a backend whose library tells on another thread posts into the loop first). Failures come back
// as values naming the library call that failed; nothing throws.

#include "core/Expected.h"
#include "runtime/Signal.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::platform {

// A failed call of the MIDI library: which call, and the status it answered.
struct MIDISystemError {
  std::string call;   // the library function, e.g. "snd_seq_open"
  int status = 0;     // the library's status code
  std::string reason; // the library's text for the status; may be empty

  friend bool operator==(const MIDISystemError &, const MIDISystemError &) = default;
};

// "<call> failed (<status>: <reason>)", or "<call> failed (<status>)" without a reason.
inline std::string describe(const MIDISystemError &error) {
  std::string text = error.call + " failed (" + std::to_string(error.status);
  if (!error.reason.empty()) {
    text += ": " + error.reason;
  }
  return text + ")";
}

// What setting the source's unique identifier came to.
enum class MIDIUniqueIDResult {
  set,       // the source carries the identifier now (or the system has no such property)
  notUnique, // another object of the system already has it
  failed,    // any other failure
};

// One source (an endpoint other applications can read from) as the system lists it.
struct MIDISource {
  bool isOwnSource = false;             // the virtual source of this client
  std::optional<std::int32_t> uniqueID; // absent where it cannot be read
  std::optional<std::string> displayName;
  std::optional<std::string> name;

  friend bool operator==(const MIDISource &, const MIDISource &) = default;
};

class MIDISystem {
public:
  virtual ~MIDISystem() = default;

  // Creates the client under `clientName`; set-up notifications start with it.
  virtual Expected<void, MIDISystemError> createClient(std::string_view clientName) = 0;
  // Creates the client's virtual source, speaking MIDI 1.0. Needs the client.
  virtual Expected<void, MIDISystemError> createSource(std::string_view sourceName) = 0;

  // Gives the source its unique identifier. A system without such a property keeps `id` as the
  // identifier and answers `set`: it cannot collide.
  virtual MIDIUniqueIDResult setSourceUniqueID(std::int32_t id) = 0;
  // Sets the manufacturer and model shown for the source, where the system has them; failures
  // are of no consequence and not reported.
  virtual void setSourceMaker(std::string_view manufacturer, std::string_view model) = 0;
  // The source's unique identifier as read back; absent when it cannot be read.
  virtual std::optional<std::int32_t> sourceUniqueID() const = 0;
  // Where the system's own tools show the source, for the log, where that is not its unique
  // identifier (an ALSA sequencer address); absent otherwise, and before the source exists.
  virtual std::optional<std::string> sourceLocation() const { return std::nullopt; }

  // Sends the messages, one Universal MIDI Packet word each (MIDI 1.0 channel voice or system),
  // out of the source at once, as one batch of at most 16 words. Needs the source.
  virtual Expected<void, MIDISystemError> send(std::span<const std::uint32_t> umpWords) = 0;

  // Every source of the system now, in the system's order, the own source included.
  virtual std::vector<MIDISource> sources() const = 0;

  // Calls fn, on the loop thread, after sources or clients came, went or changed (or when such
  // news were lost), while the Subscription lives.
  virtual runtime::Subscription onSetupChanged(std::function<void()> fn) = 0;
};

} // namespace dialgrove::platform
