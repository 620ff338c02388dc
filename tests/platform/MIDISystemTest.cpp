/*
 * Tests the ALSA side of the companion's MIDI output at three depths. The translation of UMP words
 * into sequencer events needs no sequencer at all. A sequencer that cannot be opened must turn
 * each later call into an error or an empty answer. The last test runs against the kernel's
 * sequencer, with a second client, the peer, that watches the published port and receives from it;
 * it is skipped where none can be opened.
 */
#include "platform/linux/MIDISystem.h"

#include "core/MIDIMessage.h"
#include "platform/qt/QtLoop.h"
#include "runtime/VirtualLoop.h"

#include "TestApplication.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <alsa/asoundlib.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using platform::linux::MIDISystem;

// Each message goes through umpWord() and back out as an event, so the test covers both the
// packing and the translation.
TEST(ALSAMIDISystemTest, TurnsUMPWordsIntoSequencerEvents) {
  struct Case {
    MIDIMessage message;
    std::optional<int> type; // absent: no event
    int channel, param, value;
  };
  // Program change and channel pressure carry their single data byte in value and leave param at
  // 0. Pitch bend joins two 7-bit halves, low half first, and subtracts 8192: 0x00, 0x40 gives
  // 8192 - 8192 = 0, and 0x7F, 0x7F gives 16383 - 8192 = 8191.
  const Case cases[] = {
      {{0x80, 60, 10, 3}, SND_SEQ_EVENT_NOTEOFF, 0, 60, 10},
      {{0x95, 61, 100, 3}, SND_SEQ_EVENT_NOTEON, 5, 61, 100},
      {{0xA1, 62, 30, 3}, SND_SEQ_EVENT_KEYPRESS, 1, 62, 30},
      {{0xB0, 28, 64, 3}, SND_SEQ_EVENT_CONTROLLER, 0, 28, 64},
      {{0xBF, 87, 127, 3}, SND_SEQ_EVENT_CONTROLLER, 15, 87, 127},
      {{0xC2, 5, 0, 2}, SND_SEQ_EVENT_PGMCHANGE, 2, 0, 5},
      {{0xD3, 77, 0, 2}, SND_SEQ_EVENT_CHANPRESS, 3, 0, 77},
      {{0xE0, 0x00, 0x40, 3}, SND_SEQ_EVENT_PITCHBEND, 0, 0, 0},
      {{0xE0, 0x7F, 0x7F, 3}, SND_SEQ_EVENT_PITCHBEND, 0, 0, 8191},
      {{0xE4, 0x00, 0x00, 3}, SND_SEQ_EVENT_PITCHBEND, 4, 0, -8192},
      {{0xF8, 0, 0, 1}, SND_SEQ_EVENT_CLOCK, 0, 0, 0},
      {{0xFA, 0, 0, 1}, SND_SEQ_EVENT_START, 0, 0, 0},
      {{0xFB, 0, 0, 1}, SND_SEQ_EVENT_CONTINUE, 0, 0, 0},
      {{0xFC, 0, 0, 1}, SND_SEQ_EVENT_STOP, 0, 0, 0},
      {{0xFE, 0, 0, 1}, SND_SEQ_EVENT_SENSING, 0, 0, 0},
      {{0xFF, 0, 0, 1}, SND_SEQ_EVENT_RESET, 0, 0, 0},
      {{0xFD, 0, 0, 1}, std::nullopt, 0, 0, 0},
      {{0xF2, 1, 2, 3}, std::nullopt, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message.summary());
    const std::optional<snd_seq_event_t> event = MIDISystem::eventFromUMPWord(c.message.umpWord());
    ASSERT_EQ(event.has_value(), c.type.has_value());
    if (!event)
      continue;
    EXPECT_EQ(event->type, *c.type);
    EXPECT_EQ(event->queue, SND_SEQ_QUEUE_DIRECT);
    EXPECT_EQ(event->dest.client, SND_SEQ_ADDRESS_SUBSCRIBERS);
    // Notes and controls keep their numbers in different members of the event's union, so the kind
    // must be known before reading. An event of neither kind is checked by its type and addressing
    // alone.
    if (snd_seq_ev_is_note_type(&*event)) {
      EXPECT_EQ(event->data.note.channel, c.channel);
      EXPECT_EQ(event->data.note.note, c.param);
      EXPECT_EQ(event->data.note.velocity, c.value);
    } else if (snd_seq_ev_is_control_type(&*event)) {
      EXPECT_EQ(event->data.control.channel, c.channel);
      EXPECT_EQ(static_cast<int>(event->data.control.param), c.param);
      EXPECT_EQ(event->data.control.value, c.value);
    }
  }
  // A word that is neither MIDI 1.0 channel voice nor a system message.
  EXPECT_FALSE(MIDISystem::eventFromUMPWord(0x40B01C40u).has_value());
  // The top four bits give the message type. Type 1 announces a system message, but the status
  // byte 0xB0 belongs to a Control Change, so the type alone is not enough for the word to be
  // accepted.
  EXPECT_FALSE(MIDISystem::eventFromUMPWord(0x10B01C40u).has_value());
}

// The virtual loop is enough here: without an open sequencer there is no descriptor to wait for.
TEST(ALSAMIDISystemTest, ASequencerThatCannotBeOpenedNamesTheFailedCall) {
  runtime::VirtualLoop loop;
  MIDISystem midi(loop, "dialgrove-no-such-sequencer");
  const auto client = midi.createClient("DialgroveCompanion");
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().call, "snd_seq_open");
  EXPECT_LT(client.error().status, 0);
  // rfind with position 0 looks only at the start of the text, so this asks whether the
  // description begins with the call and a negative number.
  EXPECT_EQ(platform::describe(client.error()).rfind("snd_seq_open failed (-", 0), 0u)
      << platform::describe(client.error());

  // Everything after stays a value, never a crash.
  EXPECT_EQ(midi.createSource("Zerin TX").error().call, "snd_seq_create_port");
  const std::array<std::uint32_t, 1> words{MIDIMessage(0xB0, 28, 64, 3).umpWord()};
  EXPECT_FALSE(midi.send(words).has_value());
  EXPECT_TRUE(midi.sources().empty());
  EXPECT_EQ(midi.clientID(), -1);
  EXPECT_EQ(loop.runUntilIdle(), 0u) << "nothing is watched";

  // Where the device node is missing, the default sequencer must fail with exactly ENOENT. On
  // other machines the outcome depends on the set-up, so nothing is asked.
  if (!std::filesystem::exists("/dev/snd/seq")) {
    MIDISystem kernel(loop);
    const auto opened = kernel.createClient("DialgroveCompanion");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(),
              (platform::MIDISystemError{"snd_seq_open", -ENOENT, "No such file or directory"}));
  }
}

// Against the kernel's sequencer, where this machine has a usable one (the snd-seq module).
class ALSASequencerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Opened non-blocking, so that reading from an empty queue returns -EAGAIN at once;
    // nextPeerEvent relies on that to limit its wait.
    const int opened = snd_seq_open(&peer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (opened < 0) {
      // GoogleTest runs TearDown even after a skip in SetUp, and the null pointer tells it that
      // there is nothing to close.
      peer = nullptr;
      GTEST_SKIP() << "no usable ALSA sequencer here (snd_seq_open: " << snd_strerror(opened)
                   << "); load the snd-seq module to run this test";
    }
  }
  void TearDown() override {
    if (peer != nullptr)
      snd_seq_close(peer);
  }

  // Runs the Qt event loop until `done` holds (checked every 10 ms) or a generous bound passes.
  template <class Done>
  bool runUntil(Done done) {
    QEventLoop events;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (done())
        events.quit();
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &events, &QEventLoop::quit);
    check.start(10);
    bound.start(5000);
    // The condition may hold already, in which case the loop is not entered. It is evaluated once
    // more at the end, so the result tells success from the 5 second bound running out.
    if (!done())
      events.exec();
    return done();
  }

  // The next event at the peer, waiting a bounded time.
  std::optional<snd_seq_event_t> nextPeerEvent() {
    // At most 50 rounds of up to 100 ms each, about 5 seconds in all. The Qt loop does not turn
    // meanwhile, so the events must reach the peer without its help.
    for (int attempt = 0; attempt < 50; ++attempt) {
      snd_seq_event_t *event = nullptr;
      const int result = snd_seq_event_input(peer, &event);
      // Returns a copy, because the event lies in a buffer that belongs to the ALSA library and is
      // reused by later reads.
      if (result >= 0 && event != nullptr)
        return *event;
      // Only an empty queue is worth another round; any other error ends the wait at once.
      if (result != -EAGAIN)
        return std::nullopt;
      pollfd descriptor{};
      snd_seq_poll_descriptors(peer, &descriptor, 1, POLLIN);
      poll(&descriptor, 1, 100);
    }
    return std::nullopt;
  }

  testing::TestApplication app{"midisystemtest"};
  snd_seq_t *peer = nullptr;
};

TEST_F(ALSASequencerTest, PublishesTheSourceSeesOtherPortsAndDeliversToSubscribers) {
  platform::qt::QtLoop loop;
  MIDISystem midi(loop);
  ASSERT_TRUE(midi.createClient("DialgroveCompanion").has_value());
  ASSERT_TRUE(midi.createSource("Zerin TX").has_value());
  EXPECT_EQ(midi.setSourceUniqueID(4242), platform::MIDIUniqueIDResult::set);
  EXPECT_EQ(midi.sourceUniqueID(), 4242);
  EXPECT_EQ(midi.sourceLocation(), "ALSA sequencer port " + std::to_string(midi.clientID()) + ":0");
  int changes = 0;
  // The subscription is held in a variable so that it lasts for the whole test, and the counter it
  // writes to is declared before it and so outlives it.
  const runtime::Subscription subscription = midi.onSetupChanged([&changes] { ++changes; });

  const auto sources = midi.sources();
  const auto own = std::find_if(sources.begin(), sources.end(),
                                [](const platform::MIDISource &s) { return s.isOwnSource; });
  ASSERT_NE(own, sources.end());
  EXPECT_EQ(own->displayName, "Zerin TX");
  EXPECT_EQ(own->name, "Zerin TX") << "the client carries the source's name";
  EXPECT_EQ(own->uniqueID, 4242);
  EXPECT_EQ(midi.sourcePort(), 0);
  EXPECT_EQ(std::count_if(sources.begin(), sources.end(),
                          [](const platform::MIDISource &s) { return s.name == "Zerin TX"; }),
            1)
      << "the announcement port is not a source";
  // What ALSA's tools do with "-p 'Zerin TX'": the client of that name, port 0.
  snd_seq_addr_t named{};
  // Has to come before the peer takes the same name below: from then on two clients answer to
  // "Zerin TX" and the lookup would no longer be clear.
  ASSERT_EQ(snd_seq_parse_address(peer, &named, "Zerin TX"), 0);
  EXPECT_EQ(named.client, midi.clientID());
  EXPECT_EQ(named.port, midi.sourcePort());

  // The peer stands in for BlueZ's MIDI plugin: a client and port named after the knob.
  snd_seq_set_client_name(peer, "Zerin TX");
  // The read capabilities let others see and subscribe to the port as a source; the write
  // capabilities let it receive what the companion sends later.
  const int peerPort =
      snd_seq_create_simple_port(peer, "Zerin TX Bluetooth",
                                 SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                     SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
  ASSERT_GE(peerPort, 0);
  // The news comes in through the Qt loop, so the loop has to run before the counter can move.
  ASSERT_TRUE(runUntil([&changes] { return changes > 0; })) << "no set-up news arrived";
  const auto after = midi.sources();
  // This client bears the same name as the companion's own, yet must not be marked as the own
  // source: the name alone does not decide that. It has no unique ID either.
  const platform::MIDISource bluez{false, std::nullopt, "Zerin TX Bluetooth", "Zerin TX"};
  EXPECT_NE(std::find(after.begin(), after.end(), bluez), after.end());

  // Events addressed to subscribers reach only the ports connected at that moment, so the
  // connection must stand before send().
  ASSERT_GE(snd_seq_connect_from(peer, peerPort, midi.clientID(), midi.sourcePort()), 0);
  // Two words in one call must arrive as two separate events in the same order, the Control Change
  // first and the clock after it.
  const std::array<std::uint32_t, 2> words{MIDIMessage(0xB0, 28, 64, 3).umpWord(),
                                           MIDIMessage(0xF8, 0, 0, 1).umpWord()};
  ASSERT_TRUE(midi.send(words).has_value());
  const auto first = nextPeerEvent();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->type, SND_SEQ_EVENT_CONTROLLER);
  EXPECT_EQ(first->data.control.param, 28u);
  EXPECT_EQ(first->data.control.value, 64);
  // Shows that the event came from the companion's client and not from another one on this
  // machine.
  EXPECT_EQ(first->source.client, midi.clientID());
  const auto second = nextPeerEvent();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->type, SND_SEQ_EVENT_CLOCK);
}

} // namespace
} // namespace dialgrove
