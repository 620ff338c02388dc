#pragma once
// Republishes the knob's MIDI to every application of this computer: one virtual source named
// "Zerin TX" of the client "DialgroveCompanion" (a system whose applications find sources by
// their client's name, as ALSA's do, gives the client the source's name), out of which each
// decoded BLE-MIDI packet's channel-voice and system real-time messages are sent. It also watches
// the system's sources for a second port that stands for the knob (the operating system's own
// Bluetooth MIDI connection to it) and publishes that port's name, for the duplicate-port warning.
//
// Set up once, at construction: afterwards the endpoint is active, or inactive for good with
// `lastError` naming the failed call (send then does nothing). Loop thread only; set-up change
// news of the MIDI system lead to a rescan posted to the loop, dropped once the endpoint is
// gone. Nothing throws out of it: failures end in `lastError` and a system-log line.

#include "companion/AdoptionStore.h"
#include "core/MIDIMessage.h"
#include "core/MIDIMessageList.h"
#include "platform/MIDISystem.h"
#include "platform/SystemLog.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Published.h"
#include "runtime/Signal.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dialgrove {

class VirtualMIDIEndpoint {
public:
  static constexpr std::string_view clientName = "DialgroveCompanion";
  static constexpr std::string_view sourceName = "Zerin TX";
  static constexpr std::string_view manufacturer = "Halvorsine";
  static constexpr std::string_view model = "Zerin TX";
  static constexpr std::string_view noActivitySummary = "No MIDI activity yet";
  // Messages per batch handed to the MIDI system (one event list of one word per message).
  static constexpr std::size_t maxMessagesPerEventList = 16;

  // Creates the client and the source at once, with the unique identifier kept by `store`
  // (replaced once, and persisted, when another object has it), then looks for a duplicate
  // source. `draw` replaces the system random source for that replacement.
  VirtualMIDIEndpoint(runtime::Loop &loop, AdoptionStore &store, platform::MIDISystem &midi,
                      platform::SystemLog &log,
                      AdoptionStore::UniqueIDDraw draw = AdoptionStore::systemUniqueIDDraw);
  VirtualMIDIEndpoint(const VirtualMIDIEndpoint &) = delete;
  VirtualMIDIEndpoint &operator=(const VirtualMIDIEndpoint &) = delete;

  runtime::Signal<> changed;
  // The client and source exist and can send.
  runtime::Published<bool> isActive{changed, false};
  // The source's unique identifier as read back after set-up.
  runtime::Published<std::int32_t> uniqueID{changed, 0};
  // MIDI messages sent out of the source so far (also those whose batch the system refused).
  runtime::Published<std::uint64_t> packetCount{changed, 0};
  runtime::Published<std::string> lastMessageSummary{changed, std::string(noActivitySummary)};
  // Loop time (Loop::now()) of the last batch sent.
  runtime::Published<std::optional<double>> lastMessageDate{changed, std::nullopt};
  // Name of another source that stands for the knob.
  runtime::Published<std::optional<std::string>> conflictingExternalSourceName{changed,
                                                                               std::nullopt};
  // The last failure of the MIDI system, as text; not cleared by later successful sends.
  runtime::Published<std::optional<std::string>> lastError{changed, std::nullopt};

  // Sends the channel-voice and system real-time messages of one packet, in their order and in
  // batches of at most maxMessagesPerEventList; drops every other message. A packet with none of
  // them changes nothing.
  void send(std::span<const MIDIMessage> messages);
  void send(const MIDIMessageList &messages) { send(std::span(messages.data(), messages.size())); }

  // Recomputes conflictingExternalSourceName from the system's sources now.
  void refreshSystemMIDISources();

  // The source the puck's own link receives the knob's MIDI through, when the Bluetooth stack
  // carries it (BlueZ's MIDI plugin port "Zerin TX Bluetooth"): that source is how the knob
  // reaches this endpoint, not a duplicate, and is not reported. Absent: none.
  void setLinkSourceName(std::optional<std::string> name);

  // True when `name` stands for the knob: it holds "Zerin TX" or "Tessalumen" in any letter case.
  static bool namesTheKnob(std::string_view name);

private:
  void setUp();
  void setUpFailed(const platform::MIDISystemError &error);
  void sendBatch(std::span<const std::uint32_t> words);
  std::int32_t drawUniqueID();
  void scheduleRefresh();

  runtime::Loop &loop_;
  AdoptionStore &store_;
  platform::MIDISystem &midi_;
  platform::SystemLog &log_;
  std::optional<std::string> linkSourceName_;
  AdoptionStore::UniqueIDDraw draw_;
  runtime::Subscription setupChanges_;
  bool refreshPending_ = false;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove
