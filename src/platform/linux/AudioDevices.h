#pragma once
// Audio devices on Linux: the ALSA sound cards listed in /proc/asound/cards, each as
// "hw:CARD=<card id>" (the ALSA device string, which stays right when cards are renumbered),
// with the card's name for the name and its long name ("Focusrite Scarlett 2i2 4th Gen at
// usb-...") for the manufacturer. Changes come from a udev monitor of subsystem "sound" on the
// loop: a card counts once its control device is there (the card's own device appears before
// it is ready), and when it goes. Without udevd the kernel's events come a moment before the
// card joins /proc/asound/cards, so each change is told once more kernelSettleSeconds later.

#include "platform/AudioDevices.h"
#include "platform/linux/UdevMonitor.h"
#include "runtime/Loop.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace dialgrove::platform::linux {

class AudioDevices final : public platform::AudioDevices {
public:
  static constexpr double kernelSettleSeconds = 0.5;

  explicit AudioDevices(runtime::Loop &loop,
                        std::filesystem::path cardsFile = "/proc/asound/cards");
  AudioDevices(const AudioDevices &) = delete;
  AudioDevices &operator=(const AudioDevices &) = delete;

  runtime::Subscription onChange(std::function<void()> fn) override;
  Expected<void, AudioDevicesError> start() override;
  // unavailable when the cards file is missing (no ALSA), unreadable when it cannot be read.
  Expected<std::vector<AudioDevice>, AudioDevicesError> list() override;

  // The cards of a /proc/asound/cards text, in its order. Each card is a line
  // "<index> [<id padded>]: <driver> - <name>" followed by a line holding its long name; a card
  // line that does not have that form is left out, a missing long name leaves the manufacturer
  // absent and an empty name leaves the name absent.
  static std::vector<AudioDevice> parseCards(std::string_view text);
  // Whether a udev "sound" event changes the list of usable cards.
  static bool changesCardList(std::string_view action, std::string_view sysname,
                              std::string_view soundInitialized);

private:
  void tellChange();

  runtime::Loop &loop_;
  std::filesystem::path cardsFile_;
  std::unique_ptr<UdevMonitor> monitor_;
  runtime::Signal<> changed_;
  runtime::Timer settled_;
};

} // namespace dialgrove::platform::linux
