#pragma once
// Audio input on Linux: through the PipeWire sound server when one answers (PipeWireAudioInput),
// otherwise straight from ALSA's shared capture device (ALSAAudioInput). The server is asked
// afresh at every open, so a server that starts after the application is used from the next
// tap on. Neither backend takes a device away from another program.

#include "platform/AudioInput.h"
#include "platform/linux/ALSAAudioInput.h"
#include "platform/linux/PipeWireAudioInput.h"

#include <chrono>
#include <memory>
#include <string>

namespace dialgrove::platform::linux {

class AudioInput final : public platform::AudioInput {
public:
  // How long an open waits for a PipeWire server to answer.
  static constexpr std::chrono::milliseconds probeTimeout{1000};

  Expected<std::unique_ptr<AudioInputStream>, AudioInputFailure>
  open(const std::string &deviceID, AudioInputCallback callback) override;

private:
  PipeWireAudioInput pipeWire_;
  ALSAAudioInput alsa_;
};

} // namespace dialgrove::platform::linux
