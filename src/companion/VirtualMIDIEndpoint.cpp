/*
 * Offers the knob's MIDI through a virtual source and looks for another source that stands for the
 * same knob. Construction subscribes to set-up changes, creates client and source, then scans
 * once; set-up news leads to later scans through a posted step, while a new link name scans
 * directly. Packets pass through send, which filters and batches them, to sendBatch, which records
 * failures. Set-up decides isActive, which gates sending but not scanning, and settles the unique
 * ID by which a scan skips the endpoint's own source.
 */
#include "companion/VirtualMIDIEndpoint.h"

#include "core/PuckNameMatcher.h"

#include <algorithm>
#include <array>
#include <utility>

namespace dialgrove {

namespace {

constexpr std::string_view logPrefix = "Tessalumen MIDI: ";

// Letter case of ASCII only, whatever the locale: the brand names are ASCII.
char lowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  const auto found = std::search(text.begin(), text.end(), part.begin(), part.end(),
                                 [](char a, char b) { return lowerASCII(a) == lowerASCII(b); });
  return found != text.end();
}

} // namespace

VirtualMIDIEndpoint::VirtualMIDIEndpoint(runtime::Loop &loop, AdoptionStore &store,
                                         platform::MIDISystem &midi, platform::SystemLog &log,
                                         AdoptionStore::UniqueIDDraw draw)
    : loop_(loop), store_(store), midi_(midi), log_(log),
      draw_(draw ? std::move(draw)
                 : AdoptionStore::UniqueIDDraw(AdoptionStore::systemUniqueIDDraw)),
      setupChanges_(midi.onSetupChanged([this] { scheduleRefresh(); })) {
  // Must come before the scan, which needs uniqueID to recognise the source created here. The scan
  // runs even if set-up failed.
  setUp();
  refreshSystemMIDISources();
}

bool VirtualMIDIEndpoint::namesTheKnob(std::string_view name) {
  return containsIgnoringCase(name, PuckNameMatcher::currentName) ||
         containsIgnoringCase(name, PuckNameMatcher::legacyName);
}

void VirtualMIDIEndpoint::setUp() {
  if (auto client = midi_.createClient(clientName); !client) {
    setUpFailed(client.error());
    return;
  }
  if (auto source = midi_.createSource(sourceName); !source) {
    setUpFailed(source.error());
    return;
  }

  std::int32_t id = store_.virtualMIDIUniqueID();
  // Only a collision is repaired (once); other failures of the property are of no consequence.
  if (midi_.setSourceUniqueID(id) == platform::MIDIUniqueIDResult::notUnique) {
    const std::int32_t taken = id;
    id = drawUniqueID();
    // The stored ID is replaced only once the system has accepted the new one; otherwise the store
    // keeps its old value.
    if (midi_.setSourceUniqueID(id) == platform::MIDIUniqueIDResult::set) {
      store_.replaceVirtualMIDIUniqueID(id);
      log_.log(std::string(logPrefix) + "unique ID " + std::to_string(taken) + " is taken, using " +
               std::to_string(id));
    }
  }
  midi_.setSourceMaker(manufacturer, model);
  // Falls back to the ID tried last when the system reports none.
  uniqueID = midi_.sourceUniqueID().value_or(id);

  isActive = true;
  lastError = std::nullopt;
  // Named as the system's tools show it where that is not the unique identifier.
  log_.log(std::string(logPrefix) + "virtual source \"" + std::string(sourceName) + "\" ready (" +
           midi_.sourceLocation().value_or("unique ID " + std::to_string(uniqueID.get())) + ")");
}

void VirtualMIDIEndpoint::setUpFailed(const platform::MIDISystemError &error) {
  std::string text = platform::describe(error);
  log_.error(std::string(logPrefix) + "no virtual source: " + text);
  isActive = false;
  lastError = std::move(text);
}

std::int32_t VirtualMIDIEndpoint::drawUniqueID() {
  std::int32_t drawn = draw_();
  if (drawn < 0 || drawn > AdoptionStore::maxUniqueIDDraw) // a faulty source must not leave it
    drawn = AdoptionStore::systemUniqueIDDraw();
  // Shifts a draw from 0..maxUniqueIDDraw so that the smallest result is minUniqueID, not 0.
  return drawn + AdoptionStore::minUniqueID;
}

void VirtualMIDIEndpoint::send(std::span<const MIDIMessage> messages) {
  if (!isActive.get())
    return;
  std::array<std::uint32_t, maxMessagesPerEventList> words{};
  std::size_t filled = 0;
  std::uint64_t kept = 0;
  const MIDIMessage *last = nullptr;
  for (const MIDIMessage &message : messages) {
    // System common and SysEx have no place in a stream of one-word events.
    if (!message.isChannelVoice() && !message.isSystemRealTime())
      continue;
    words[filled++] = message.umpWord();
    ++kept;
    last = &message;
    // A full array goes out at once and is refilled from the start: 35 kept messages leave as
    // batches of 16, 16 and 3, the last one after the loop.
    if (filled == words.size()) {
      sendBatch(words);
      filled = 0;
    }
  }
  if (filled > 0)
    sendBatch(std::span(words.data(), filled));
  if (last == nullptr)
    return;
  packetCount = packetCount.get() + kept;
  lastMessageSummary = last->summary();
  lastMessageDate = loop_.now();
}

void VirtualMIDIEndpoint::sendBatch(std::span<const std::uint32_t> words) {
  auto sent = midi_.send(words);
  if (sent)
    return;
  std::string text = platform::describe(sent.error());
  // A stuck system would fail every packet: one line per new failure text is enough.
  if (lastError.get() != text)
    log_.error(std::string(logPrefix) + text);
  // Success does not clear this text, so the same failure after a good send is not logged again,
  // while failures A, B, A give three lines.
  lastError = std::move(text);
}

void VirtualMIDIEndpoint::refreshSystemMIDISources() {
  std::optional<std::string> found;
  for (const platform::MIDISource &source : midi_.sources()) {
    if (source.isOwnSource)
      continue;
    // Second check for the own source, whose name would itself match the knob. 0 means set-up
    // never settled an ID, so nothing is compared then.
    if (source.uniqueID && uniqueID.get() != 0 && *source.uniqueID == uniqueID.get())
      continue;
    const std::string name = source.displayName ? *source.displayName : source.name.value_or("");
    // Exact match, unlike namesTheKnob: a link named "Zerin TX Bluetooth" would otherwise be
    // reported because it contains "Zerin TX".
    if (linkSourceName_ && name == *linkSourceName_) {
      continue;
    }
    if (namesTheKnob(name)) {
      found = name;
      break;
    }
  }
  // Compared before the assignment below, so repeated scans with the same result log nothing.
  if (found != conflictingExternalSourceName.get()) {
    log_.log(found ? std::string(logPrefix) + "another source stands for the knob: " + *found
                   : std::string(logPrefix) + "no other source stands for the knob");
  }
  conflictingExternalSourceName = std::move(found);
}

void VirtualMIDIEndpoint::setLinkSourceName(std::optional<std::string> name) {
  if (name == linkSourceName_) {
    return;
  }
  if (name) {
    log_.log(std::string(logPrefix) + "the knob's MIDI arrives through " + *name +
             " (the Bluetooth stack's own port) and goes out of " + std::string(sourceName));
  }
  linkSourceName_ = std::move(name);
  // Rescans at once, because the port now named may already stand as a conflict and the one named
  // before may now count as one.
  refreshSystemMIDISources();
}

void VirtualMIDIEndpoint::scheduleRefresh() {
  // One rescan covers any number of changes reported before it runs.
  if (refreshPending_)
    return;
  refreshPending_ = true;
  loop_.post(lifetime_.guard([this] {
    // Cleared before the scan, so a change reported while it runs posts another one instead of
    // being lost.
    refreshPending_ = false;
    refreshSystemMIDISources();
  }));
}

} // namespace dialgrove
