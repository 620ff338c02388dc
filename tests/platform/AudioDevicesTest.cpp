// The ALSA card list of the audio device seam: /proc/asound/cards read from fixture text and
// from files, the udev events that count as a change, and this machine's real list.

#include "platform/linux/AudioDevices.h"

#include "TempFolder.h"
#include "runtime/VirtualLoop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using platform::AudioDevice;
using platform::AudioDevicesError;
using LinuxAudioDevices = platform::linux::AudioDevices;
namespace fs = std::filesystem;

// Checks how the ALSA card list is parsed, read from disk and watched for changes. The fixture
// serves twice, as text for parseCards and as a copied file for list, and both results must equal
// fixtureCards. Tables cover malformed text and the udev events that matter, and the last test
// uses the machine's own cards, skipping where there is no list. The virtual loop is never
// advanced, so the checks rest on return values alone.
const fs::path fixture = fs::path(DIALGROVE_TEST_DATA_DIR) / "asound-cards.txt";

// Binary mode keeps the line ends as stored. A fixture that cannot be opened gives empty text,
// which then fails the comparison with fixtureCards.
std::string readFixture() {
  std::ifstream in(fixture, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields are the device id, the short name and the long name. Vectors compare in order, so the
// cards must also come out in this order.
const std::vector<AudioDevice> fixtureCards{
    {"hw:CARD=PCH", "HDA Intel PCH", "HDA Intel PCH at 0xf7f10000 irq 32"},
    {"hw:CARD=Gen", "Scarlett 2i2 4th Gen",
     "Focusrite Scarlett 2i2 4th Gen at usb-0000:00:14.0-2, high speed"},
    {"hw:CARD=Gen_1", "Scarlett 18i20 4th Gen",
     "Focusrite Scarlett 18i20 4th Gen at usb-0000:00:14.0-3.1, high speed"},
    {"hw:CARD=Loopback", "Loopback", "Loopback 1"},
};

TEST(LinuxAudioDevicesTest, ParsesTheCardList) {
  EXPECT_EQ(LinuxAudioDevices::parseCards(readFixture()), fixtureCards);
}

TEST(LinuxAudioDevicesTest, MalformedCardListsGiveWhatCanBeRead) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<AudioDevice> expected;
  };
  // A long name belongs only to the card line directly above it: A gets none because B follows at
  // once, and the stray line after B's long name is dropped. The name starts after the first " -
  // ", so "drv - Scarlett - 4i4" keeps "Scarlett - 4i4". The id loses its padding, and a carriage
  // return does not end up in the name. In the last case each line breaks the card line's form in
  // its own way, such as a three-digit number, a blank id, an id with a space or a missing colon,
  // and is skipped without an error.
  const Case cases[] = {
      {"no cards", "--- no soundcards ---\n", {}},
      {"empty", "", {}},
      {"no long name line",
       " 0 [Gen            ]: USB-Audio - Scarlett Solo 4th Gen\n",
       {{"hw:CARD=Gen", "Scarlett Solo 4th Gen", std::nullopt}}},
      {"a long name only after its own card",
       " 0 [A              ]: drv - First\n"
       " 1 [B              ]: drv - Second\n"
       "                      Second long\n"
       "                      stray line\n",
       {{"hw:CARD=A", "First", std::nullopt}, {"hw:CARD=B", "Second", "Second long"}}},
      {"no name after the driver",
       " 0 [Gen            ]: USB-Audio\n                      Long\n",
       {{"hw:CARD=Gen", std::nullopt, "Long"}}},
      {"a name holding the separator",
       " 3 [X              ]: drv - Scarlett - 4i4\n",
       {{"hw:CARD=X", "Scarlett - 4i4", std::nullopt}}},
      {"no line break at the end, CRLF",
       " 0 [Gen            ]: USB-Audio - Scarlett 4i4 4th Gen\r\n                      Focusrite",
       {{"hw:CARD=Gen", "Scarlett 4i4 4th Gen", "Focusrite"}}},
      {"lines that are not card lines",
       "0[Gen]: x - y\n"
       "  [Gen            ]: drv - name\n"
       "123 [Gen            ]: drv - name\n"
       " 0 [               ]: drv - name\n"
       " 0 [a b            ]: drv - name\n"
       " 0 Gen: drv - name\n"
       " 0 [Gen            ] drv - name\n"
       "garbage\x01\xff\n",
       {}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(LinuxAudioDevices::parseCards(c.text), c.expected) << c.name;
  }
}

TEST(LinuxAudioDevicesTest, OnlyReadyOrRemovedCardsChangeTheList) {
  struct Case {
    const char *action;
    const char *sysname;
    const char *soundInitialized;
    bool expected;
  };
  // A control device counts when it is added or removed, but not when it changes. A card counts on
  // add or change only once its initialized value is set, so "add card1" with an empty value is
  // ignored and the later event with "1" is the one that counts; its removal needs no value. Other
  // devices never count here, as the timer shows even with "1".
  const Case cases[] = {
      {"add", "controlC1", "", true},     {"remove", "controlC1", "", true},
      {"change", "controlC1", "", false}, {"add", "card1", "", false},
      {"add", "card1", "1", true},        {"change", "card1", "1", true},
      {"change", "card1", "", false},     {"remove", "card1", "", true},
      {"add", "pcmC1D0c", "", false},     {"remove", "pcmC1D0p", "", false},
      {"add", "timer", "1", false},       {"", "controlC0", "", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(LinuxAudioDevices::changesCardList(c.action, c.sysname, c.soundInitialized),
              c.expected)
        << c.action << " " << c.sysname << " " << c.soundInitialized;
  }
}

TEST(LinuxAudioDevicesTest, ListsTheCardsFileAndTellsWhyItCannot) {
  runtime::VirtualLoop loop;
  testing::TempFolder folder;
  const fs::path cards = folder.path() / "cards";
  fs::copy_file(fixture, cards);
  // Comparing the result directly with the vector also requires that list succeeded.
  EXPECT_EQ(LinuxAudioDevices(loop, cards).list(), fixtureCards);

  const auto missing = LinuxAudioDevices(loop, folder.path() / "absent").list();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AudioDevicesError::unavailable);

  // A directory exists but its content cannot be read as a file, so the error must differ from
  // that for a missing path.
  const auto folderInstead = LinuxAudioDevices(loop, folder.path()).list();
  ASSERT_FALSE(folderInstead);
  EXPECT_EQ(folderInstead.error(), AudioDevicesError::unreadable);
}

TEST(LinuxAudioDevicesTest, ReadsThisMachinesCardsAndWatchesThem) {
  runtime::VirtualLoop loop;
  LinuxAudioDevices audio(loop);
  const auto started = audio.start();
  // The call comes first in the condition, so the second start runs whatever the first returned.
  // It must succeed if the first did; after a failed first start either answer is accepted.
  EXPECT_TRUE(audio.start() || !started) << "a second start is harmless";
  const auto list = audio.list();
  // Only a missing list may skip the test; an unreadable one fails the check first.
  if (!list) {
    EXPECT_EQ(list.error(), AudioDevicesError::unavailable);
    GTEST_SKIP() << "no /proc/asound here: " << describe(list.error());
  }
  // A machine with the list but no cards passes with nothing to check.
  for (const AudioDevice &d : *list) {
    EXPECT_TRUE(d.id.starts_with("hw:CARD=")) << d.id;
    // The prefix "hw:CARD=" is 8 characters long, so this requires a card id after it.
    EXPECT_GT(d.id.size(), 8u);
    EXPECT_TRUE(d.name.has_value()) << d.id;
  }
}

} // namespace
} // namespace dialgrove
