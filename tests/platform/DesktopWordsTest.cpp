/*
 * Checks the texts that the Linux build shows its user. One test gathers them through everyText
 * and searches each for names that belong to macOS. The other hands midiPortFailure the detail
 * strings of failed ALSA sequencer calls and compares the whole sentence that comes back. Both
 * take their words from DesktopWords::current(), so they test whichever set the running platform
 * selects.
 */
#include "platform/linux/DesktopWords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialgrove::platform::linux {
namespace {

// A text is searched only if it is listed here, so a new one must be added by hand. Texts that
// take an argument get a sample one, which makes their fixed part complete.
std::vector<std::string> everyText(const platform::DesktopWords &w) {
  return {w.bluetoothUnsupported(),
          w.bluetoothUnauthorized(),
          w.fallbackHostName(),
          w.useComputerWiFiLabel(),
          w.useComputerWiFiHelp(),
          w.wifiRedactedHint(),
          w.wifiNotConnectedHint(),
          w.wifiTimedOutHint(),
          w.wifiSavedFallbackHint(),
          w.wifiRecentNetworkPrompt(),
          w.wifiCannotTellHint("NetworkManager is not running"),
          w.wifiServiceName(),
          w.fallbackWiFiDevice().value_or(""),
          w.duplicatePortAdvice(),
          w.loginItemErrorPrefix(),
          w.screenCaptureDenied(),
          w.screenCaptureNoDisplay(),
          w.midiPortFailure("snd_seq_open failed (-2: No such file or directory)"),
          w.meterOpenFailedLine(8),
          w.meterStartFailedLine(-16),
          w.meterStartedLine("hw:CARD=Gen", 2)};
}

TEST(LinuxDesktopWordsTest, NoTextNamesAMacService) {
  const auto &words = platform::DesktopWords::current();
  for (const std::string &text : everyText(words)) {
    // The search is a plain, case-sensitive substring match, which is why "Mac" and "macOS" both
    // stand here: neither contains the other. It also means that a text with "Machine" in it would
    // fail.
    for (const char *mac : {"Mac", "macOS", "System Settings", "Audio MIDI Setup", ".app",
                            "CoreWLAN", "CoreAudio", "AudioDevice", "en0", "keychain"}) {
      EXPECT_EQ(text.find(mac), std::string::npos) << text << " names " << mac;
    }
  }
  // everyText turns an absent device into an empty string, which passes any search, so the absence
  // is checked here on its own.
  EXPECT_EQ(words.fallbackWiFiDevice(), std::nullopt);
  EXPECT_NE(words.screenCaptureNoDisplay().find("no X11 display"), std::string::npos);
  EXPECT_NE(words.loginItemErrorPrefix().find("autostart"), std::string::npos);
}

// The call's name and the error number together choose the sentence. For snd_seq_open, -2 and -19
// share one, -13 has its own and -22 gets the general refusal, which a failed port creation gets
// too.
TEST(LinuxDesktopWordsTest, TheSequencersFailuresGetASentenceWithTheDetailAfterIt) {
  const auto &words = platform::DesktopWords::current();
  const struct {
    const char *detail;
    const char *sentence;
  } cases[] = {
      {"snd_seq_open failed (-2: No such file or directory)",
       "No \"Zerin TX\" MIDI port: this computer has no ALSA sequencer (load the snd-seq kernel "
       "module, then restart the companion)."},
      {"snd_seq_open failed (-19: No such device)",
       "No \"Zerin TX\" MIDI port: this computer has no ALSA sequencer (load the snd-seq kernel "
       "module, then restart the companion)."},
      {"snd_seq_open failed (-13: Permission denied)",
       "No \"Zerin TX\" MIDI port: this user may not use the ALSA sequencer (/dev/snd/seq; join "
       "the audio group, then log in again)."},
      {"snd_seq_open failed (-22: Invalid argument)",
       "No \"Zerin TX\" MIDI port: the ALSA sequencer refused it."},
      {"snd_seq_create_simple_port failed (-12: Cannot allocate memory)",
       "No \"Zerin TX\" MIDI port: the ALSA sequencer refused it."},
      {"snd_seq_event_output_direct failed (-11: Resource temporarily unavailable)",
       "The \"Zerin TX\" MIDI port could not pass on the knob's MIDI."},
  };
  // The detail must follow unchanged, error number included, so that a user's report still names
  // the failed call.
  for (const auto &c : cases) {
    EXPECT_EQ(words.midiPortFailure(c.detail), std::string(c.sentence) + " Detail: " + c.detail);
  }
}

} // namespace
} // namespace dialgrove::platform::linux
