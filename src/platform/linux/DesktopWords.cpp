/*
 * Supplies the Linux wording behind the shared DesktopWords interface. One unchanging object,
 * handed out by current(), serves the whole process. The methods build a new string on each call
 * and keep no state, so they can be called in any order. Fixed sentences are returned as they
 * stand, while others weave in a reason, a status or a device. Only midiPortFailure makes a
 * choice: it reads the failure's detail text to pick the advice that fits.
 */
#include "platform/linux/DesktopWords.h"

#include <cerrno>
#include <string>

namespace dialgrove::platform {

// The object is built on the first call, which C++ makes thread-safe, and the reference stays good
// until static objects are destroyed at exit.
const DesktopWords &DesktopWords::current() {
  static const linux::DesktopWords words;
  return words;
}

} // namespace dialgrove::platform

namespace dialgrove::platform::linux {

namespace {

// Wrapped in std::string where it is used, because a string_view cannot simply be added to a
// string.
constexpr std::string_view dash = " \u2014 ";

// Tells whether the detail reports this call failing with this error. The error is a positive
// errno and is negated here to match the text: 2 is looked for as "(-2".
bool names(std::string_view detail, std::string_view call, int error) {
  // The MIDI system's detail reads "<call> failed (<negative errno>: <text>)" or without text.
  const std::string status = "(" + std::to_string(-error);
  // The character after the number must match too; otherwise "(-2" would also be found in "(-22:
  // Invalid argument)".
  return detail.starts_with(call) && (detail.find(status + ":") != std::string_view::npos ||
                                      detail.find(status + ")") != std::string_view::npos);
}

} // namespace

std::string DesktopWords::bluetoothUnsupported() const {
  return "Bluetooth LE is not available on this computer (no Bluetooth adapter, or BlueZ is not "
         "running)";
}

std::string DesktopWords::bluetoothUnauthorized() const {
  return "BlueZ refused this user the Bluetooth adapter";
}

std::string DesktopWords::fallbackHostName() const {
  return "Computer";
}

std::string DesktopWords::useComputerWiFiLabel() const {
  return "Use Current Wi-Fi";
}

std::string DesktopWords::useComputerWiFiHelp() const {
  return "Fill in the Wi-Fi network this computer is connected to";
}

std::string DesktopWords::wifiRedactedHint() const {
  return "The system hid the Wi-Fi name" + std::string(dash) + "enter your SSID manually.";
}

std::string DesktopWords::wifiNotConnectedHint() const {
  return "This computer isn't connected to Wi-Fi" + std::string(dash) + "enter your SSID manually.";
}

std::string DesktopWords::wifiTimedOutHint() const {
  return "Couldn't read this computer's Wi-Fi in time" + std::string(dash) +
         "enter your SSID manually.";
}

std::string DesktopWords::wifiSavedFallbackHint() const {
  return "Using the last saved network. The system hid the Wi-Fi name" + std::string(dash) +
         "check it or enter your SSID manually.";
}

// The leading space lets this follow straight after another sentence.
std::string DesktopWords::wifiRecentNetworkPrompt() const {
  return " Or use this computer's most recent network:";
}

// The reason lands inside parentheses unchanged, so it should be a short phrase without a closing
// full stop.
std::string DesktopWords::wifiCannotTellHint(std::string_view reason) const {
  return "Couldn't tell whether this computer is on Wi-Fi (" + std::string(reason) + ")" +
         std::string(dash) + "enter your SSID manually.";
}

std::string DesktopWords::wifiServiceName() const {
  return "NetworkManager";
}

std::optional<std::string> DesktopWords::fallbackWiFiDevice() const {
  return std::nullopt;
}

std::string DesktopWords::duplicatePortAdvice() const {
  return "BlueZ's own MIDI support has connected to the knob: start bluetoothd without it "
         "(bluetoothd -P midi, in its systemd unit) so the Zerin TX app owns the connection.";
}

// Ends in a colon and a space so that the error text can be appended directly.
std::string DesktopWords::loginItemErrorPrefix() const {
  return "Launch at Login could not change the autostart entry: ";
}

std::string DesktopWords::screenCaptureDenied() const {
  return "The X server refused to show the windows of Focusrite Control 2; allow this user on the "
         "display, then click Pair again.";
}

std::string DesktopWords::screenCaptureNoDisplay() const {
  return "There is no X11 display to read Focusrite Control 2's QR code from: run the companion "
         "in the X11 session (or XWayland) where Focusrite Control 2 is shown, then click Pair "
         "again.";
}

// Turns a failure detail into advice followed by the detail itself. For example, "snd_seq_open
// failed (-13: Permission denied)" skips the first case, matches EACCES in the second and gives
// the audio group advice.
std::string DesktopWords::midiPortFailure(std::string_view detail) const {
  std::string sentence;
  // The cases with a known errno come first, since the plain prefix test further down would match
  // them as well.
  if (names(detail, "snd_seq_open", ENOENT) || names(detail, "snd_seq_open", ENODEV)) {
    sentence = "No \"Zerin TX\" MIDI port: this computer has no ALSA sequencer (load the snd-seq "
               "kernel module, then restart the companion).";
  } else if (names(detail, "snd_seq_open", EACCES) || names(detail, "snd_seq_open", EPERM)) {
    sentence = "No \"Zerin TX\" MIDI port: this user may not use the ALSA sequencer "
               "(/dev/snd/seq; join the audio group, then log in again).";
  } else if (detail.starts_with("snd_seq_open") || detail.starts_with("snd_seq_create")) {
    // Reached by snd_seq_open with any other errno, and by calls whose name begins with
    // snd_seq_create whatever their errno.
    sentence = "No \"Zerin TX\" MIDI port: the ALSA sequencer refused it.";
  } else {
    // Any other detail, an empty one included, counts as a failure to pass MIDI on rather than to
    // make the port.
    sentence = "The \"Zerin TX\" MIDI port could not pass on the knob's MIDI.";
  }
  // The raw detail is kept in every case, so the errno stays visible even under the general
  // sentences.
  return sentence + " Detail: " + std::string(detail);
}

// The status is printed as the number it is, sign included, without looking up a text for it.
std::string DesktopWords::meterOpenFailedLine(int status) const {
  return "Tessalumen Meter: the audio input could not be opened (" + std::to_string(status) + ")";
}

std::string DesktopWords::meterStartFailedLine(int status) const {
  return "Tessalumen Meter: the audio input could not be started (" + std::to_string(status) + ")";
}

std::string DesktopWords::meterStartedLine(std::string_view deviceID, int channels) const {
  return "Tessalumen Meter: started read-only input tap on audio device " + std::string(deviceID) +
         " (" + std::to_string(channels) + " channels)";
}

} // namespace dialgrove::platform::linux
