#pragma once
// The companion's words for a Linux desktop: "this computer", BlueZ, NetworkManager and `iw`,
// the ALSA sequencer (snd-seq), the X11 display, the autostart folder. No Wi-Fi device is
// assumed when NetworkManager and `iw` found none.

#include "platform/DesktopWords.h"

namespace dialgrove::platform::linux {

class DesktopWords final : public platform::DesktopWords {
public:
  DesktopWords() = default;

  std::string bluetoothUnsupported() const override;
  std::string bluetoothUnauthorized() const override;
  std::string fallbackHostName() const override;
  std::string useComputerWiFiLabel() const override;
  std::string useComputerWiFiHelp() const override;
  std::string wifiRedactedHint() const override;
  std::string wifiNotConnectedHint() const override;
  std::string wifiTimedOutHint() const override;
  std::string wifiSavedFallbackHint() const override;
  std::string wifiRecentNetworkPrompt() const override;
  std::string wifiCannotTellHint(std::string_view reason) const override;
  std::string wifiServiceName() const override;
  std::optional<std::string> fallbackWiFiDevice() const override;
  std::string duplicatePortAdvice() const override;
  std::string loginItemErrorPrefix() const override;
  std::string screenCaptureDenied() const override;
  std::string screenCaptureNoDisplay() const override;
  std::string midiPortFailure(std::string_view detail) const override;
  std::string meterOpenFailedLine(int status) const override;
  std::string meterStartFailedLine(int status) const override;
  std::string meterStartedLine(std::string_view deviceID, int channels) const override;
};

} // namespace dialgrove::platform::linux
