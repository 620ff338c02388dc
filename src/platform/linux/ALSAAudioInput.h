#pragma once
// Audio input straight from ALSA, for a machine without a sound server.
//
// A device id "hw:CARD=<card id>" is opened through the card's shared capture device,
// "dsnoop:CARD=<card id>,DEV=<first capture device>", never through "hw:": other programs that
// record through dsnoop (arecord -D dsnoop:..., the "default" device of a plain ALSA set-up) go
// on recording beside it. A card that a program holds for itself (a sound server, a DAW on
// "hw:") is reported as busy at once instead of waited for or taken. The device's own sample
// format is converted to 32-bit float on the capture thread, which reads one period at a time
// and hands it on; it stops when the stream goes or the card does. Any other id, a card that is
// not there or one without a capture device is `noInput`.

#include "platform/AudioInput.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace dialgrove::platform::linux {

class ALSAAudioInput final : public platform::AudioInput {
public:
  // Frames per read asked of the device.
  static constexpr unsigned framesPerPeriod = 512;

  Expected<std::unique_ptr<AudioInputStream>, AudioInputFailure>
  open(const std::string &deviceID, AudioInputCallback callback) override;

  // The shared capture device of a "hw:CARD=<id>" id on this machine; absent when the id has
  // another form, names no card or the card has no capture device.
  static std::optional<std::string> sharedCaptureDevice(const std::string &deviceID);

  // The sample formats a capture device may deliver, little-endian as the cards are.
  enum class SampleFormat {
    s16,       // 16-bit signed
    s24,       // 24-bit signed in the low three bytes of four
    s24Packed, // 24-bit signed in three bytes
    s32,       // 32-bit signed
    float32,   // 32-bit float
  };
  static std::size_t bytesPerSample(SampleFormat format);
  // Converts whole samples of `raw` into `out` (as many as both hold); returns how many.
  static std::size_t toFloat(SampleFormat format, std::span<const std::uint8_t> raw,
                             std::span<float> out);
};

} // namespace dialgrove::platform::linux
