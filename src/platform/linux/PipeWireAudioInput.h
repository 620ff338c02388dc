#pragma once
// Audio input through the PipeWire sound server: a capture stream of the card's source node,
// shared with every other client of that node.
//
// A device id "hw:CARD=<card id>" names an Audio/Source node of that ALSA card: one whose
// "api.alsa.card.id" is that card id, or, on a node without one, whose card number
// ("api.alsa.pcm.card", else "alsa.card") is that card's. WirePlumber's nodes for a card in its
// usual card-profile mode carry only the number (and the card's name, which is not its id:
// "Scarlett 2i2 4th Gen" for the card "Gen"); nodes made by hand may carry the id. When a card
// has several sources, the one the session manager ranks first ("priority.session"). The stream
// names that node as its only target ("target.object", the node's serial) and never moves: it
// does not follow the default source, is not moved to another node when the target goes
// ("node.dont-reconnect"), asks for no exclusive access and, being a stream, is never a default
// or a target for anything else. It takes the node's channels as they are (no remixing), as
// interleaved 32-bit floats.
//
// Each stream runs its own PipeWire thread loop; the real-time process callback hands the
// cycle's buffer to the callback and does nothing else. open() and start() wait for the server
// within `timeout`, on the calling thread.

#include "platform/AudioInput.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dialgrove::platform::linux {

class PipeWireAudioInput final : public platform::AudioInput {
public:
  static constexpr std::chrono::milliseconds defaultTimeout{3000};

  explicit PipeWireAudioInput(std::chrono::milliseconds timeout = defaultTimeout)
      : timeout_(timeout) {}

  // Whether a PipeWire server answers this user's connection within `timeout` (PIPEWIRE_REMOTE,
  // PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR say where it listens).
  static bool serverAnswers(std::chrono::milliseconds timeout);

  // noInput: no source node of that card (or an id of another form); openFailed: the server did
  // not answer or refused the stream; startFailed: the stream did not reach its node in time.
  Expected<std::unique_ptr<AudioInputStream>, AudioInputFailure>
  open(const std::string &deviceID, AudioInputCallback callback) override;

  // A source node as the registry describes it.
  struct SourceNode {
    std::uint32_t id = 0;
    std::string serial;      // "object.serial"
    std::string mediaClass;  // "media.class"
    std::string cardID;      // "api.alsa.card.id", empty when absent
    int prioritySession = 0; // "priority.session", 0 when absent or malformed
    unsigned channels = 0;   // "audio.channels", else the entries of "audio.position"; 0: unknown
    int cardIndex = -1;      // "api.alsa.pcm.card", else "alsa.card"; -1 when absent or malformed
  };

  // The node that `deviceID` stands for among `nodes`, absent when none fits. `cardIndex` is the
  // number of the card that `deviceID` names on this machine, absent when no such card is here.
  static std::optional<SourceNode> chooseNode(std::string_view deviceID,
                                              std::optional<int> cardIndex,
                                              std::span<const SourceNode> nodes);

private:
  std::chrono::milliseconds timeout_;
};

} // namespace dialgrove::platform::linux
