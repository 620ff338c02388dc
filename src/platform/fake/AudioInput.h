#pragma once
// Audio input for tests: opens any device the test lists, fails where the test says, and lets the
// test deliver buffers to the open streams' callbacks (as the audio thread would, but on the
// calling thread).

#include "platform/AudioInput.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dialgrove::platform::fake {

class AudioInput final : public platform::AudioInput {
public:
  // What an open stream shares with the fake, so that the test sees it close.
  struct StreamState {
    std::string deviceID;
    AudioInputCallback callback;
    bool started = false;
    bool closed = false;
  };

  Expected<std::unique_ptr<AudioInputStream>, AudioInputFailure>
  open(const std::string &deviceID, AudioInputCallback callback) override {
    ++openCalls;
    if (!devices.contains(deviceID)) {
      return Unexpected(AudioInputFailure{AudioInputError::noInput, 0});
    }
    if (openFailure) {
      return Unexpected(*openFailure);
    }
    auto state = std::make_shared<StreamState>(StreamState{deviceID, std::move(callback)});
    streams_.push_back(state);
    return std::unique_ptr<AudioInputStream>(std::make_unique<Stream>(*this, std::move(state)));
  }

  // Delivers one cycle to every started, open stream; false when none takes it.
  bool deliver(std::span<const AudioInputBuffer> buffers) {
    bool delivered = false;
    for (const auto &stream : streams_) {
      if (stream->started && !stream->closed && stream->callback) {
        stream->callback(buffers);
        delivered = true;
      }
    }
    return delivered;
  }
  // One interleaved buffer of `channels` channels.
  bool deliver(const std::vector<float> &samples, unsigned channels) {
    const AudioInputBuffer buffer{samples.data(), samples.size(), channels};
    return deliver(std::span<const AudioInputBuffer>(&buffer, 1));
  }

  // The streams opened so far, oldest first, closed ones included.
  const std::vector<std::shared_ptr<StreamState>> &streams() const { return streams_; }
  std::size_t openStreamCount() const {
    std::size_t n = 0;
    for (const auto &stream : streams_) {
      n += stream->closed ? 0U : 1U;
    }
    return n;
  }

  // Device ids that have an input.
  std::set<std::string> devices;
  std::optional<AudioInputFailure> openFailure;
  std::optional<AudioInputFailure> startFailure;
  int openCalls = 0;

private:
  class Stream final : public AudioInputStream {
  public:
    Stream(AudioInput &owner, std::shared_ptr<StreamState> state)
        : owner_(owner), state_(std::move(state)) {}
    ~Stream() override {
      state_->started = false;
      state_->closed = true;
    }
    Expected<void, AudioInputFailure> start() override {
      if (owner_.startFailure) {
        return Unexpected(*owner_.startFailure);
      }
      state_->started = true;
      return {};
    }

  private:
    AudioInput &owner_;
    std::shared_ptr<StreamState> state_;
  };

  std::vector<std::shared_ptr<StreamState>> streams_;
};

} // namespace dialgrove::platform::fake
