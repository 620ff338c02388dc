#include "platform/linux/AudioInput.h"

#include <alsa/asoundlib.h>
#include <rtaudio/RtAudio.h>

#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

namespace dialgrove::platform::linux {
namespace {

constexpr std::string_view cardPrefix = "hw:CARD=";

// The status of a failure RtAudio reports as an exception: its error type.
int statusOf(const RtAudioError &error) {
  return static_cast<int>(error.getType());
}

// RtAudio throws from its own capture thread when it has no error callback (a card unplugged
// mid-stream would end the process), so it gets one. With it, openStream and startStream report
// through the callback instead of throwing: the last type is kept per thread to tell the caller.
thread_local int lastErrorType = 0;

void onRtAudioError(RtAudioError::Type type, const std::string & /*text*/) {
  if (type != RtAudioError::WARNING && type != RtAudioError::DEBUG_WARNING) {
    lastErrorType = static_cast<int>(type);
  }
}

class RtAudioInputStream final : public AudioInputStream {
public:
  RtAudioInputStream(std::unique_ptr<RtAudio> audio, unsigned channels, AudioInputCallback callback)
      : audio_(std::move(audio)), channels_(channels), callback_(std::move(callback)) {}
  RtAudioInputStream(const RtAudioInputStream &) = delete;
  RtAudioInputStream &operator=(const RtAudioInputStream &) = delete;

  ~RtAudioInputStream() override {
    // closeStream stops the callback thread and joins it first.
    try {
      if (audio_->isStreamOpen()) {
        audio_->closeStream();
      }
    } catch (...) {
      // Nothing is left to do with a device that will not close.
    }
  }

  // Opens the device; the stream object must stay where it is, as RtAudio holds its address.
  Expected<void, AudioInputFailure> openDevice(unsigned deviceIndex, unsigned sampleRate) {
    RtAudio::StreamParameters input;
    input.deviceId = deviceIndex;
    input.nChannels = channels_;
    input.firstChannel = 0;
    RtAudio::StreamOptions options;
    options.streamName = "Dialgrove input meter";
    unsigned frames = AudioInput::framesPerBuffer;
    lastErrorType = 0;
    try {
      audio_->openStream(nullptr, &input, RTAUDIO_FLOAT32, sampleRate, &frames, &onCycle, this,
                         &options, &onRtAudioError);
      if (!audio_->isStreamOpen()) {
        return Unexpected(AudioInputFailure{AudioInputError::openFailed, lastErrorType});
      }
    } catch (const RtAudioError &error) {
      return Unexpected(AudioInputFailure{AudioInputError::openFailed, statusOf(error)});
    } catch (const std::exception &) {
      return Unexpected(AudioInputFailure{AudioInputError::openFailed, 0});
    }
    return {};
  }

  Expected<void, AudioInputFailure> start() override {
    lastErrorType = 0;
    try {
      audio_->startStream();
      if (!audio_->isStreamRunning()) {
        return Unexpected(AudioInputFailure{AudioInputError::startFailed, lastErrorType});
      }
    } catch (const RtAudioError &error) {
      return Unexpected(AudioInputFailure{AudioInputError::startFailed, statusOf(error)});
    } catch (const std::exception &) {
      return Unexpected(AudioInputFailure{AudioInputError::startFailed, 0});
    }
    return {};
  }

private:
  // RtAudio's thread: hands the cycle's one interleaved buffer on, nothing else.
  static int onCycle(void * /*output*/, void *input, unsigned frames, double /*streamTime*/,
                     RtAudioStreamStatus /*status*/, void *self) {
    auto &stream = *static_cast<RtAudioInputStream *>(self);
    if (input != nullptr && stream.callback_) {
      const AudioInputBuffer buffer{static_cast<const float *>(input),
                                    static_cast<std::size_t>(frames) * stream.channels_,
                                    stream.channels_};
      stream.callback_(std::span<const AudioInputBuffer>(&buffer, 1));
    }
    return 0;
  }

  std::unique_ptr<RtAudio> audio_;
  unsigned channels_;
  AudioInputCallback callback_;
};

} // namespace

std::optional<std::string> AudioInput::rtAudioNamePrefix(const std::string &deviceID) {
  if (!deviceID.starts_with(cardPrefix) || deviceID.size() == cardPrefix.size()) {
    return std::nullopt;
  }
  const std::string cardID = deviceID.substr(cardPrefix.size());
  const int index = snd_card_get_index(cardID.c_str());
  if (index < 0) {
    return std::nullopt;
  }
  char *name = nullptr;
  if (snd_card_get_name(index, &name) < 0 || name == nullptr) {
    return std::nullopt;
  }
  std::string prefix = "hw:" + std::string(name) + ",";
  std::free(name);
  return prefix;
}

Expected<std::unique_ptr<AudioInputStream>, AudioInputFailure>
AudioInput::open(const std::string &deviceID, AudioInputCallback callback) {
  const std::optional<std::string> prefix = rtAudioNamePrefix(deviceID);
  if (deviceID.starts_with(cardPrefix) && !prefix) {
    return Unexpected(AudioInputFailure{AudioInputError::noInput, 0});
  }
  try {
    auto audio = std::make_unique<RtAudio>(RtAudio::LINUX_ALSA);
    audio->showWarnings(false);
    const unsigned count = audio->getDeviceCount();
    for (unsigned i = 0; i < count; ++i) {
      RtAudio::DeviceInfo info;
      try {
        info = audio->getDeviceInfo(i);
      } catch (const RtAudioError &) {
        continue; // a device that cannot be probed is skipped, as RtAudio does
      }
      const bool named = prefix ? info.name.starts_with(*prefix) : info.name == deviceID;
      if (!named || !info.probed || info.inputChannels == 0) {
        continue;
      }
      const unsigned rate = info.preferredSampleRate != 0 ? info.preferredSampleRate : 48000;
      auto stream = std::make_unique<RtAudioInputStream>(std::move(audio), info.inputChannels,
                                                         std::move(callback));
      if (auto opened = stream->openDevice(i, rate); !opened) {
        return Unexpected(opened.error());
      }
      return std::unique_ptr<AudioInputStream>(std::move(stream));
    }
  } catch (const RtAudioError &error) {
    return Unexpected(AudioInputFailure{AudioInputError::openFailed, statusOf(error)});
  } catch (const std::exception &) {
    return Unexpected(AudioInputFailure{AudioInputError::openFailed, 0});
  }
  return Unexpected(AudioInputFailure{AudioInputError::noInput, 0});
}

} // namespace dialgrove::platform::linux
