#pragma once
// Audio input on Linux through RtAudio's ALSA interface.
//
// A device id "hw:CARD=<card id>" is looked up by the card's name, since RtAudio names its
// devices "hw:<card name>,<device>"; the first device of that card with input channels is opened,
// with all its input channels as one interleaved 32-bit float stream (RtAudio converts from the
// card's own format). Any other id must equal an RtAudio device name. A card that is missing, that
// another program holds (RtAudio then sees no channels) or that has no capture device is
// `noInput`. RtAudio's exceptions and console warnings stay inside this backend.

#include "platform/AudioInput.h"

#include <memory>
#include <optional>
#include <string>

namespace dialgrove::platform::linux {

class AudioInput final : public platform::AudioInput {
public:
  // Frames per cycle asked of the device.
  static constexpr unsigned framesPerBuffer = 512;

  Expected<std::unique_ptr<AudioInputStream>, AudioInputFailure>
  open(const std::string &deviceID, AudioInputCallback callback) override;

  // The RtAudio name prefix of a "hw:CARD=<id>" device ("hw:<card name>,"); absent when the id
  // has another form or names no card.
  static std::optional<std::string> rtAudioNamePrefix(const std::string &deviceID);
};

} // namespace dialgrove::platform::linux
