/*
 * Probes for PipeWire on each open and returns that backend's result as it is, so a PipeWire
 * failure never falls back to ALSA.
 */
#include "platform/linux/AudioInput.h"

#include <utility>

namespace dialgrove::platform::linux {

Expected<std::unique_ptr<AudioInputStream>, AudioInputFailure>
AudioInput::open(const std::string &deviceID, AudioInputCallback callback) {
  if (PipeWireAudioInput::serverAnswers(probeTimeout)) {
    return pipeWire_.open(deviceID, std::move(callback));
  }
  return alsa_.open(deviceID, std::move(callback));
}

} // namespace dialgrove::platform::linux
