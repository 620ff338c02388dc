#pragma once
// The texts that name the desktop's own services, places and devices: what the user is told to
// open or change, what the computer is called, which system call or tool a log line names. The
// rest of the companion's texts are the same everywhere; these come from the platform's backend,
// so that each desktop reads true (a Mac's backend says "this Mac" and "System Settings", the
// Linux one "this computer", the snd-seq module, the X11 display, the autostart folder).
//
// One set for the process, from the backend linked in (DesktopWords::current(), like
// StandardPaths::currentUser()). Every member is callable from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace dialgrove::platform {

class DesktopWords {
public:
  virtual ~DesktopWords() = default;

  // The words of the platform's backend.
  static const DesktopWords &current();

  // The Bluetooth central's unsupported and unauthorized states, as the popover shows them.
  virtual std::string bluetoothUnsupported() const = 0;
  virtual std::string bluetoothUnauthorized() const = 0;

  // The host name written to the puck when the computer reports none.
  virtual std::string fallbackHostName() const = 0;

  // The Wi-Fi panel: the button that fills in the computer's own network and its help text,
  // and the hints under the name field.
  virtual std::string useComputerWiFiLabel() const = 0;
  virtual std::string useComputerWiFiHelp() const = 0;
  virtual std::string wifiRedactedHint() const = 0;
  virtual std::string wifiNotConnectedHint() const = 0;
  virtual std::string wifiTimedOutHint() const = 0;
  virtual std::string wifiSavedFallbackHint() const = 0;
  // Follows the redacted hint when a recently used network is offered.
  virtual std::string wifiRecentNetworkPrompt() const = 0;
  // The system's Wi-Fi service could not be asked (`reason`), so whether the computer is on
  // Wi-Fi is not known: said instead of "not connected".
  virtual std::string wifiCannotTellHint(std::string_view reason) const = 0;
  // The name of the system's Wi-Fi service, as a detection's source and in its diagnostics.
  virtual std::string wifiServiceName() const = 0;
  // The Wi-Fi device the tools are asked about when no lookup found one; absent: none is
  // assumed.
  virtual std::optional<std::string> fallbackWiFiDevice() const = 0;

  // The second line of the duplicate BLE-MIDI port banner: where to make the system let go of
  // the knob.
  virtual std::string duplicatePortAdvice() const = 0;
  // Goes before the login item's error.
  virtual std::string loginItemErrorPrefix() const = 0;
  // Reading FC2's QR code: the screen refused, or no display to look at.
  virtual std::string screenCaptureDenied() const = 0;
  virtual std::string screenCaptureNoDisplay() const = 0;
  // The virtual MIDI port's failure as the popover's error line: a sentence, then the raw
  // `detail` the MIDI system gave.
  virtual std::string midiPortFailure(std::string_view detail) const = 0;

  // The meter's log lines, naming the platform's audio calls.
  virtual std::string meterOpenFailedLine(int status) const = 0;
  virtual std::string meterStartFailedLine(int status) const = 0;
  virtual std::string meterStartedLine(std::string_view deviceID, int channels) const = 0;

protected:
  DesktopWords() = default;
  DesktopWords(const DesktopWords &) = delete;
  DesktopWords &operator=(const DesktopWords &) = delete;
};

} // namespace dialgrove::platform
