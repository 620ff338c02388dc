#pragma once
// The MIDI system on Linux: the ALSA sequencer. The client is a sequencer client opened
// non-blocking; the virtual source is its port 0, one that others subscribe to
// (CAP_READ|CAP_SUBS_READ), and once it exists the client carries the source's name too: ALSA's
// tools and most applications find a source by its client's name and take port 0 unless told
// otherwise (`aseqdump -p 'Zerin TX'`). Events go to its subscribers by direct delivery. A private
// port listens to the System Announce port (0:1), whose client and port news are drained from the
// loop through watchReadable on the sequencer's descriptors: no thread of its own, since the handle
// is not thread-safe. An input overrun (-ENOSPC) means news were lost and counts as a set-up
// change.
//
// ALSA ports have no unique identifier: the one given is kept as the source's own and never
// collides. Sources are the exported, subscribable readable ports of every client but the system
// client; a port's display name is its own name, its plain name the client's (BlueZ's MIDI plugin
// names both after the device). Without /dev/snd/seq, snd_seq_open fails and createClient says so.
//
// Loop thread only.

#include "platform/MIDISystem.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Signal.h"

#include <alsa/asoundlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove::platform::linux {

class MIDISystem final : public platform::MIDISystem {
public:
  // The sequencer of the ALSA configuration ("default" is the kernel's, /dev/snd/seq).
  static constexpr const char *defaultSequencer = "default";
  // Events read per wake-up before the rest is left to posted work, so a flood cannot hold the
  // loop.
  static constexpr int maxEventsPerDrain = 256;
  // The port numbers of the source and of the private port the set-up news arrive at.
  static constexpr int sourcePortNumber = 0;
  static constexpr int announcePortNumber = 1;

  explicit MIDISystem(runtime::Loop &loop, std::string sequencerName = defaultSequencer);
  ~MIDISystem() override;
  MIDISystem(const MIDISystem &) = delete;
  MIDISystem &operator=(const MIDISystem &) = delete;

  Expected<void, MIDISystemError> createClient(std::string_view clientName) override;
  Expected<void, MIDISystemError> createSource(std::string_view sourceName) override;
  MIDIUniqueIDResult setSourceUniqueID(std::int32_t id) override;
  void setSourceMaker(std::string_view manufacturer, std::string_view model) override;
  std::optional<std::int32_t> sourceUniqueID() const override;
  // "ALSA sequencer port CLIENT:PORT", as aconnect -l lists it.
  std::optional<std::string> sourceLocation() const override;
  Expected<void, MIDISystemError> send(std::span<const std::uint32_t> umpWords) override;
  std::vector<MIDISource> sources() const override;
  runtime::Subscription onSetupChanged(std::function<void()> fn) override;

  // The sequencer event of one UMP word holding a MIDI 1.0 channel-voice or system real-time
  // message, addressed to the subscribers by direct delivery (the source port still to be set);
  // absent for any other word.
  static std::optional<snd_seq_event_t> eventFromUMPWord(std::uint32_t word);

  // The sequencer addresses, -1 until created.
  int clientID() const { return clientID_; }
  int sourcePort() const { return sourcePort_; }

private:
  void drain();
  void close() noexcept;

  runtime::Loop &loop_;
  std::string sequencerName_;
  snd_seq_t *seq_ = nullptr;
  int clientID_ = -1;
  int announcePort_ = -1;
  int sourcePort_ = -1;
  std::optional<std::int32_t> uniqueID_;
  runtime::Signal<> setupChanged_;
  std::vector<runtime::ReadWatch> watches_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove::platform::linux
