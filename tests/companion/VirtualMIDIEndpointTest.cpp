/*
 * Tests the endpoint that offers a virtual MIDI source, sends messages through it and watches for
 * another source that stands for the same device. Building it does much of the work at once: it
 * creates the client and the source, settles the unique ID and searches for a duplicate. After
 * that send() works directly, while news about the MIDI set-up waits for the loop. The fake MIDI
 * system records what it was asked to do, and the tests compare these records with the endpoint's
 * published values.
 */
#include "companion/VirtualMIDIEndpoint.h"

#include "platform/fake/HostInfo.h"
#include "platform/fake/MIDISystem.h"
#include "platform/fake/SystemLog.h"
#include "platform/fake/UserDefaults.h"
#include "runtime/VirtualLoop.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using platform::MIDISource;
using platform::MIDISystemError;

constexpr std::int32_t storedID = 123456;

// The channel counts from 0 and is merged into the status byte: channel 4 gives 0xB4. A value
// above 15 does not fit the four channel bits.
MIDIMessage cc(std::uint8_t number, std::uint8_t value, std::uint8_t channel = 0) {
  return {static_cast<std::uint8_t>(0xB0 | channel), number, value, 3};
}

// The fake records what it was sent as packed words, so expected messages go through the same
// umpWord() before they are compared.
std::vector<std::uint32_t> wordsOf(const std::vector<MIDIMessage> &messages) {
  std::vector<std::uint32_t> words;
  for (const MIDIMessage &m : messages)
    words.push_back(m.umpWord());
  return words;
}

std::vector<std::size_t> batchSizes(const platform::fake::MIDISystem &midi) {
  std::vector<std::size_t> sizes;
  for (const auto &batch : midi.sentBatches)
    sizes.push_back(batch.size());
  return sizes;
}

class VirtualMIDIEndpointTest : public ::testing::Test {
protected:
  // Planted before an endpoint exists, so the store has an ID to hand out and the tests do not
  // start from a drawn one.
  VirtualMIDIEndpointTest() { defaults.plant(AdoptionStore::virtualMIDIUniqueIDKey, storedID); }

  VirtualMIDIEndpoint &make() { return make(midi); }
  VirtualMIDIEndpoint &make(platform::fake::MIDISystem &system) {
    // The new endpoint is complete before the old one is destroyed. A test that passes a local
    // system therefore resets the endpoint at the end of each pass, or the endpoint would outlive
    // the system it refers to.
    endpoint = std::make_unique<VirtualMIDIEndpoint>(loop, store, system, log,
                                                     [this] { return nextDraw; });
    // Counting starts after construction, so what happens while the endpoint is built is left out.
    changes = 0;
    changedSubscription = endpoint->changed.connect([this] { ++changes; });
    return *endpoint;
  }

  runtime::VirtualLoop loop;
  platform::fake::UserDefaults defaults;
  platform::fake::HostInfo host;
  platform::fake::SystemLog log;
  AdoptionStore store{defaults, host};
  platform::fake::MIDISystem midi;
  // What the injected random source returns. A draw of 7 becomes the replacement ID 100007 in the
  // tests below.
  std::int32_t nextDraw = 7;
  std::unique_ptr<VirtualMIDIEndpoint> endpoint;
  int changes = 0;
  runtime::Subscription changedSubscription;
};

TEST_F(VirtualMIDIEndpointTest, CreatesTheClientAndTheSourceWithThePersistedUniqueID) {
  VirtualMIDIEndpoint &e = make();
  EXPECT_EQ(midi.clientName, "DialgroveCompanion");
  EXPECT_EQ(midi.sourceName, "Zerin TX");
  EXPECT_EQ(midi.manufacturer, "Halvorsine");
  EXPECT_EQ(midi.model, "Zerin TX");
  EXPECT_EQ(midi.uniqueIDsTried, std::vector<std::int32_t>{storedID});
  EXPECT_TRUE(e.isActive.get());
  EXPECT_EQ(e.uniqueID.get(), storedID);
  EXPECT_EQ(e.lastError.get(), std::nullopt);
  EXPECT_EQ(e.packetCount.get(), 0u);
  EXPECT_EQ(e.lastMessageSummary.get(), "No MIDI activity yet");
  EXPECT_EQ(e.lastMessageDate.get(), std::nullopt);
  EXPECT_EQ(midi.sourceQueries, 1) << "the duplicate-port search runs at once";
  EXPECT_TRUE(
      log.contains("Tessalumen MIDI: virtual source \"Zerin TX\" ready (unique ID 123456)"));
}

// Where the system's tools show the source by another name than its unique identifier (ALSA's
// client:port), the log names it so.
TEST_F(VirtualMIDIEndpointTest, TheReadyLineNamesTheSourceAsTheSystemShowsIt) {
  midi.location = "ALSA sequencer port 128:0";
  make();
  EXPECT_TRUE(log.contains(
      "Tessalumen MIDI: virtual source \"Zerin TX\" ready (ALSA sequencer port 128:0)"));
}

TEST_F(VirtualMIDIEndpointTest, RepairsATakenUniqueIDOnceAndPersistsOnlyWhatWasSet) {
  struct Case {
    const char *name;
    std::vector<std::int32_t> taken;
    bool setFails, readFails;
    std::vector<std::int32_t> tried;
    std::int32_t published, persisted;
  };
  // One replacement is tried and no more. If that is taken as well, 100007 is still published, but
  // the stored ID stays as it was. A failure other than a taken ID brings no replacement.
  const Case cases[] = {
      {"free", {}, false, false, {storedID}, storedID, storedID},
      {"taken: replaced and persisted",
       {storedID},
       false,
       false,
       {storedID, 100007},
       100007,
       100007},
      {"replacement taken too: not persisted",
       {storedID, 100007},
       false,
       false,
       {storedID, 100007},
       100007,
       storedID},
      {"other failure: no replacement", {}, true, false, {storedID}, storedID, storedID},
      {"read-back fails: the last id tried",
       {storedID},
       false,
       true,
       {storedID, 100007},
       100007,
       100007},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::MIDISystem system;
    // An earlier case may have stored 100007, so each one starts from the same ID again.
    defaults.plant(AdoptionStore::virtualMIDIUniqueIDKey, storedID);
    system.takenUniqueIDs = c.taken;
    system.uniqueIDSetFails = c.setFails;
    system.uniqueIDReadFails = c.readFails;
    VirtualMIDIEndpoint &e = make(system);
    EXPECT_EQ(system.uniqueIDsTried, c.tried);
    EXPECT_EQ(e.uniqueID.get(), c.published);
    EXPECT_EQ(defaults.rawValue(AdoptionStore::virtualMIDIUniqueIDKey), c.persisted);
    EXPECT_TRUE(e.isActive.get());
    endpoint.reset();
  }
  EXPECT_TRUE(log.contains("Tessalumen MIDI: unique ID 123456 is taken, using 100007"));
}

TEST_F(VirtualMIDIEndpointTest, StaysInactiveWhenTheClientOrTheSourceCannotBeCreated) {
  const MIDISystemError noDevice{"snd_seq_open", -2, "No such file or directory"};
  // An empty description leaves out the colon as well: the text ends in (-12) and not in (-12: ).
  const MIDISystemError noPort{"snd_seq_create_simple_port", -12, ""};
  struct Case {
    const char *name;
    bool clientFails;
    MIDISystemError error;
    std::string text;
  };
  const Case cases[] = {
      {"client", true, noDevice, "snd_seq_open failed (-2: No such file or directory)"},
      {"source", false, noPort, "snd_seq_create_simple_port failed (-12)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::MIDISystem system;
    // One log serves both cases; without this the first one's line would still be in it while the
    // second is checked.
    log.clear();
    (c.clientFails ? system.clientFailure : system.sourceFailure) = c.error;
    VirtualMIDIEndpoint &e = make(system);
    EXPECT_FALSE(e.isActive.get());
    EXPECT_EQ(e.lastError.get(), c.text);
    // Without a source no ID is even tried, and the published one is 0 despite the stored ID.
    EXPECT_EQ(e.uniqueID.get(), 0);
    EXPECT_TRUE(system.uniqueIDsTried.empty());
    EXPECT_TRUE(log.contains("Tessalumen MIDI: no virtual source: " + c.text));

    // The fake throws on a send without a source, so this also shows nothing reached it.
    e.send({cc(28, 64)});
    EXPECT_TRUE(system.sentBatches.empty());
    EXPECT_EQ(e.packetCount.get(), 0u);
    EXPECT_EQ(e.lastMessageSummary.get(), "No MIDI activity yet");
    endpoint.reset();
  }
}

TEST_F(VirtualMIDIEndpointTest, SendsOnlyChannelVoiceAndRealTimeMessagesInTheirOrder) {
  VirtualMIDIEndpoint &e = make();
  // Moves the loop's clock, from which the date of the last message is taken.
  loop.advance(2.5);
  const MIDIMessage noteOn{0x93, 60, 100, 3};
  const MIDIMessage clock{0xF8, 0, 0, 1};
  const MIDIMessage songPosition{0xF2, 0x10, 0x20, 3};
  const MIDIMessage songSelect{0xF3, 4, 0, 2};
  const MIDIMessage timeCode{0xF1, 0x11, 0, 2};
  const MIDIMessage tuneRequest{0xF6, 0, 0, 1};
  const MIDIMessage sysExEnd{0xF7, 0, 0, 1};
  const MIDIMessage pitchBend{0xE0, 0x00, 0x40, 3};
  const MIDIMessage reset{0xFF, 0, 0, 1};
  e.send({noteOn, songPosition, clock, timeCode, cc(7, 100, 4), songSelect, tuneRequest, sysExEnd,
          pitchBend, reset});
  // Channel messages stay, and so do the real-time bytes 0xF8 and 0xFF; the packet's other
  // statuses from 0xF0 up are dropped. They stand between the kept ones, so the comparison covers
  // the order too. The reset is the last one kept and gives the summary.
  const std::vector<MIDIMessage> kept = {noteOn, clock, cc(7, 100, 4), pitchBend, reset};
  ASSERT_EQ(midi.sentBatches.size(), 1u);
  EXPECT_EQ(midi.sentBatches[0], wordsOf(kept));
  EXPECT_EQ(e.packetCount.get(), kept.size());
  EXPECT_EQ(e.lastMessageSummary.get(), reset.summary());
  EXPECT_EQ(e.lastMessageDate.get(), 2.5);
}

TEST_F(VirtualMIDIEndpointTest, APacketWithoutSendableMessagesChangesNothing) {
  const std::vector<std::vector<MIDIMessage>> packets = {
      {},
      {{0xF2, 0x10, 0x20, 3}},
      {{0xF0, 0, 0, 1}, {0xF7, 0, 0, 1}},
      {{0xF1, 0x11, 0, 2}, {0xF3, 4, 0, 2}, {0xF6, 0, 0, 1}},
      {{0x40, 0x40, 0, 3}}, // not a status byte at all
  };
  // One endpoint takes all the packets, since none of them may leave a trace: the values stay as
  // they were after construction and the changed signal is silent.
  VirtualMIDIEndpoint &e = make();
  for (const auto &packet : packets) {
    SCOPED_TRACE(packet.size());
    e.send(packet);
    EXPECT_TRUE(midi.sentBatches.empty());
    EXPECT_EQ(e.packetCount.get(), 0u);
    EXPECT_EQ(e.lastMessageSummary.get(), "No MIDI activity yet");
    EXPECT_EQ(e.lastMessageDate.get(), std::nullopt);
    EXPECT_EQ(changes, 0);
  }
}

TEST_F(VirtualMIDIEndpointTest, SendsInBatchesOfSixteenAndCountsEveryKeptMessage) {
  struct Case {
    std::size_t channelMessages;
    bool systemCommonBetween; // a dropped message after each kept one
    std::vector<std::size_t> batches;
  };
  // Batches are cut after filtering. In the last case 34 messages go in, 17 are kept and the
  // batches are 16 and 1; cutting first would give 8, 8 and 1.
  const Case cases[] = {
      {1, false, {1}},       {16, false, {16}},        {20, false, {16, 4}},
      {32, false, {16, 16}}, {33, false, {16, 16, 1}}, {17, true, {16, 1}},
  };
  std::uint64_t total = 0;
  VirtualMIDIEndpoint &e = make();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.channelMessages);
    midi.sentBatches.clear();
    std::vector<MIDIMessage> packet;
    std::vector<MIDIMessage> kept;
    for (std::size_t i = 0; i < c.channelMessages; ++i) {
      // Number and value differ from message to message, so a swapped or repeated one shows up in
      // the words.
      kept.push_back(cc(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 1)));
      packet.push_back(kept.back());
      if (c.systemCommonBetween)
        packet.push_back({0xF2, 1, 2, 3});
    }
    e.send(packet);
    EXPECT_EQ(batchSizes(midi), c.batches);
    EXPECT_EQ(midi.sentWords(), wordsOf(kept));
    // The endpoint is reused, so its count runs on from case to case: 1, 17, 37, 69, 102, 119.
    total += c.channelMessages;
    EXPECT_EQ(e.packetCount.get(), total);
    EXPECT_EQ(e.lastMessageSummary.get(), kept.back().summary());
  }
}

TEST_F(VirtualMIDIEndpointTest, ARefusedBatchIsReportedCountedAndDoesNotStopTheNext) {
  const MIDISystemError full{"snd_seq_event_output_direct", -11,
                             "Resource temporarily unavailable"};
  const std::string text =
      "snd_seq_event_output_direct failed (-11: Resource temporarily unavailable)";
  VirtualMIDIEndpoint &e = make();
  // Taken one per batch: the first batch is refused, the second goes through.
  midi.sendFailures = {full, std::nullopt};
  std::vector<MIDIMessage> twenty;
  for (std::uint8_t i = 0; i < 20; ++i)
    twenty.push_back(cc(i, 1));
  e.send(twenty);
  EXPECT_EQ(batchSizes(midi), (std::vector<std::size_t>{16, 4}));
  EXPECT_EQ(e.lastError.get(), text);
  // The refused 16 count as well: this is the number of messages handed to the system, not of
  // those it accepted.
  EXPECT_EQ(e.packetCount.get(), 20u);

  e.send({cc(28, 64)}); // a later success keeps the error
  EXPECT_EQ(e.lastError.get(), text);
  EXPECT_EQ(e.packetCount.get(), 21u);

  // Brings the refusals to three, with successful batches in between, and the log must still hold
  // the text only once.
  midi.sendFailures = {full, full};
  e.send({cc(28, 65)});
  e.send({cc(28, 66)});
  EXPECT_EQ(e.packetCount.get(), 23u);
  int lines = 0;
  for (const std::string &line : log.lines())
    lines += line == "Tessalumen MIDI: " + text ? 1 : 0;
  EXPECT_EQ(lines, 1) << "a failure that goes on is logged once";
}

TEST_F(VirtualMIDIEndpointTest, FindsAnotherSourceThatStandsForTheKnob) {
  const std::int32_t ownID = storedID;
  struct Case {
    const char *name;
    std::vector<MIDISource> sources;
    std::optional<std::string> conflict;
  };
  // The display name decides when there is one, and the plain name counts only in its absence.
  // Letter case is ignored, but the space is not: "Zerin-TX" does not match. A source with the
  // endpoint's own unique ID is passed over even when it is not marked as its own, and of several
  // matches the first is reported.
  const Case cases[] = {
      {"only the own source", {}, std::nullopt},
      {"unrelated", {{false, 5, "Midi Through Port-0", "Midi Through"}}, std::nullopt},
      {"BlueZ port",
       {{false, std::nullopt, "Zerin TX Bluetooth", "Zerin TX"}},
       "Zerin TX Bluetooth"},
      {"any letter case", {{false, std::nullopt, "zerin tx bluetooth", "x"}}, "zerin tx bluetooth"},
      {"legacy brand",
       {{false, std::nullopt, "TESSALUMEN-02 Bluetooth", "x"}},
       "TESSALUMEN-02 Bluetooth"},
      {"plain name without a display name",
       {{false, std::nullopt, std::nullopt, "Zerin TX"}},
       "Zerin TX"},
      {"the display name decides", {{false, std::nullopt, "Keyboard", "Zerin TX"}}, std::nullopt},
      {"no name at all", {{false, std::nullopt, std::nullopt, std::nullopt}}, std::nullopt},
      {"own unique ID elsewhere", {{false, ownID, "Zerin TX", "Zerin TX"}}, std::nullopt},
      {"other unique ID", {{false, ownID + 1, "Zerin TX", "Zerin TX"}}, "Zerin TX"},
      {"the first match",
       {{false, 1, "Piano", "Piano"},
        {false, 2, "Zerin TX 01", "a"},
        {false, 3, "Zerin TX 02", "b"}},
       "Zerin TX 01"},
      {"a look-alike is not the knob",
       {{false, std::nullopt, "Zerin-TX", "ZerinTX"}},
       std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::MIDISystem system;
    system.systemSources = c.sources;
    VirtualMIDIEndpoint &e = make(system);
    // The fake puts the endpoint's source in front of the listed ones, so the cases also show that
    // it does not count as its own duplicate.
    ASSERT_TRUE(system.sources().front().isOwnSource) << "the own source is listed too";
    EXPECT_EQ(e.conflictingExternalSourceName.get(), c.conflict);
    endpoint.reset();
  }
}

TEST_F(VirtualMIDIEndpointTest, ASetUpChangeRescansOnceOnTheLoop) {
  VirtualMIDIEndpoint &e = make();
  ASSERT_EQ(e.conflictingExternalSourceName.get(), std::nullopt);
  const int queries = midi.sourceQueries;

  midi.systemSources = {{false, std::nullopt, "Zerin TX Bluetooth", "Zerin TX"}};
  // Three reports before the loop runs end in a single search, as the query count below shows.
  midi.changeSetup();
  midi.changeSetup();
  midi.changeSetup();
  EXPECT_EQ(e.conflictingExternalSourceName.get(), std::nullopt) << "not inside the news";
  loop.runUntilIdle();
  EXPECT_EQ(e.conflictingExternalSourceName.get(), "Zerin TX Bluetooth");
  EXPECT_EQ(midi.sourceQueries, queries + 1);
  EXPECT_TRUE(
      log.contains("Tessalumen MIDI: another source stands for the knob: Zerin TX Bluetooth"));

  midi.systemSources.clear();
  midi.changeSetup();
  loop.runUntilIdle();
  EXPECT_EQ(e.conflictingExternalSourceName.get(), std::nullopt);
  EXPECT_EQ(midi.sourceQueries, queries + 2);
  EXPECT_TRUE(log.contains("Tessalumen MIDI: no other source stands for the knob"));

  // News that arrive for an endpoint that is gone do nothing.
  midi.changeSetup();
  // The report is already queued when the endpoint goes. Its step must not search any more, so the
  // count stays where the second change left it.
  endpoint.reset();
  loop.runUntilIdle();
  EXPECT_EQ(midi.sourceQueries, queries + 2);
}

TEST_F(VirtualMIDIEndpointTest, AnInactiveEndpointStillLooksForADuplicateSource) {
  // A failing client means that there is no source of its own, but the search for others does not
  // depend on it.
  midi.clientFailure = MIDISystemError{"snd_seq_open", -2, "No such file or directory"};
  midi.systemSources = {{false, std::nullopt, "Zerin TX Bluetooth", "Zerin TX"}};
  VirtualMIDIEndpoint &e = make();
  EXPECT_FALSE(e.isActive.get());
  EXPECT_EQ(e.conflictingExternalSourceName.get(), "Zerin TX Bluetooth");
}

TEST_F(VirtualMIDIEndpointTest, TakesAPacketAsTheDecoderListsIt) {
  VirtualMIDIEndpoint &e = make();
  // A MIDIMessageList here, not the vector that the other tests pass; both forms have to reach the
  // system as the same words.
  const MIDIMessageList packet{cc(28, 64), {0x90, 60, 1, 3}};
  e.send(packet);
  EXPECT_EQ(midi.sentWords(), wordsOf(packet.toVector()));
  EXPECT_EQ(e.packetCount.get(), 2u);
}

} // namespace
} // namespace dialgrove
