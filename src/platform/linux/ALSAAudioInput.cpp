/*
 * Finds a card's first capture device, opens it through dsnoop, settles its parameters and feeds
 * the audio to a callback as floats. open() resolves the id, opens the PCM without blocking and
 * lets configure() choose format, channels and period size; those values size the buffers of an
 * ALSAInputStream, which owns the PCM from then on. Nothing is captured until start() launches the
 * thread that waits, reads, converts with toFloat() and calls back. The stream's destructor ends
 * that thread before it closes the PCM.
 */
#include "platform/linux/ALSAAudioInput.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace dialgrove::platform::linux {
namespace {

using SampleFormat = ALSAAudioInput::SampleFormat;

constexpr std::string_view cardPrefix = "hw:CARD=";
// More channels than any card has: a device offering more is not taken at its word.
constexpr unsigned maxChannels = 64;
// How long the capture thread waits for data before it looks at its stop flag again.
constexpr int waitMilliseconds = 100;

struct FormatChoice {
  snd_pcm_format_t alsa;
  SampleFormat format;
};

// In order of preference: the first the device offers is used.
constexpr FormatChoice formats[] = {
    {SND_PCM_FORMAT_FLOAT_LE, SampleFormat::float32},
    {SND_PCM_FORMAT_S32_LE, SampleFormat::s32},
    {SND_PCM_FORMAT_S24_LE, SampleFormat::s24},
    {SND_PCM_FORMAT_S24_3LE, SampleFormat::s24Packed},
    {SND_PCM_FORMAT_S16_LE, SampleFormat::s16},
};

// Builds the value byte by byte, so neither the host's byte order nor the alignment of `p`
// matters. With fewer than four bytes the upper bits stay zero and the caller has to restore the
// sign. `bytes` must not exceed 4.
std::int32_t littleEndian(const std::uint8_t *p, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    value |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  }
  return static_cast<std::int32_t>(value);
}

// A 24-bit value in the low bits of `value`, sign-extended.
std::int32_t signExtend24(std::int32_t value) {
  // Flipping the sign bit and subtracting its weight extends the sign without a branch: 0xFFFFFF
  // becomes 0x7FFFFF, and 8388607 - 8388608 = -1, while 0x000001 becomes 0x800001 and gives 1. The
  // mask discards whatever the fourth byte held.
  const auto bits = static_cast<std::uint32_t>(value) & 0xFFFFFFU;
  return static_cast<std::int32_t>(bits ^ 0x800000U) - 0x800000;
}

class ALSAInputStream final : public AudioInputStream {
public:
  // Takes ownership of `pcm`, which must already be configured with this format, channel count and
  // period size. Both buffers hold exactly one period: 512 frames of 2 channels in s16 need 2048
  // raw bytes and 1024 floats.
  ALSAInputStream(snd_pcm_t *pcm, SampleFormat format, unsigned channels, snd_pcm_uframes_t frames,
                  AudioInputCallback callback)
      : pcm_(pcm), format_(format), channels_(channels), frames_(frames),
        raw_(frames * channels * ALSAAudioInput::bytesPerSample(format)),
        samples_(frames * channels), callback_(std::move(callback)) {}
  ALSAInputStream(const ALSAInputStream &) = delete;
  ALSAInputStream &operator=(const ALSAInputStream &) = delete;

  ~ALSAInputStream() override {
    // The thread uses the PCM and the buffers, so it has to be joined before either goes. It sees
    // the flag after its current wait or callback, so the join can take about waitMilliseconds, or
    // longer if the callback is slow.
    stop_.store(true);
    if (thread_.joinable()) {
      thread_.join();
    }
    snd_pcm_close(pcm_);
  }

  Expected<void, AudioInputFailure> start() override {
    // A second call is a successful no-op. The thread stays joinable after capture() has returned,
    // so this also holds once the capture has ended.
    if (thread_.joinable()) {
      return {};
    }
    // Started before the thread exists, so a failure can be returned to the caller; no thread is
    // left behind and start() may be tried again.
    if (const int err = snd_pcm_start(pcm_); err < 0) {
      return Unexpected(AudioInputFailure{AudioInputError::startFailed, err});
    }
    thread_ = std::thread([this] { capture(); });
    return {};
  }

private:
  // The capture thread: one period at a time, converted and handed on.
  void capture() {
    const std::size_t frameBytes = channels_ * ALSAAudioInput::bytesPerSample(format_);
    while (!stop_.load()) {
      // Zero means that the wait timed out, which is the chance to look at stop_. A negative
      // result is let through on purpose: the read below then reports the error, and it is handled
      // in one place.
      if (const int ready = snd_pcm_wait(pcm_, waitMilliseconds); ready == 0) {
        continue;
      }
      const snd_pcm_sframes_t read = snd_pcm_readi(pcm_, raw_.data(), frames_);
      if (read == -EAGAIN) {
        continue;
      }
      if (read < 0) {
        // An overrun or a suspend is recovered; a card that went away ends the capture.
        if (snd_pcm_recover(pcm_, static_cast<int>(read), 1) < 0) {
          return;
        }
        // Recovery from an overrun leaves the PCM prepared but not running, and a capture that is
        // not running never gets data to wait for. After a resumed suspend it may be running
        // already, hence the look at the state.
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && snd_pcm_start(pcm_) < 0) {
          return;
        }
        continue;
      }
      // A read may return fewer frames than asked for, so only the bytes really read are
      // converted, not the whole of raw_.
      const auto bytes = static_cast<std::size_t>(read) * frameBytes;
      const std::size_t count = ALSAAudioInput::toFloat(
          format_, std::span<const std::uint8_t>(raw_.data(), bytes), samples_);
      // `count` is in samples over all channels, not in frames. The buffer points into samples_,
      // which the next period overwrites, so the callback must copy what it wants to keep. It runs
      // on the capture thread and must not destroy the stream, whose destructor joins that thread.
      const AudioInputBuffer buffer{samples_.data(), count, channels_};
      if (callback_) {
        callback_(std::span<const AudioInputBuffer>(&buffer, 1));
      }
    }
  }

  snd_pcm_t *pcm_;
  SampleFormat format_;
  unsigned channels_;
  snd_pcm_uframes_t frames_;
  std::vector<std::uint8_t> raw_;
  std::vector<float> samples_;
  AudioInputCallback callback_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Maps a negative ALSA error code, from opening or from configure(), to a failure that keeps the
// code.
AudioInputFailure failureOfOpen(int err) {
  switch (-err) {
  case EBUSY:
    return {AudioInputError::busy, err};
  case ENOENT:
  case ENODEV:
  case ENXIO:
    return {AudioInputError::noInput, err};
  default:
    return {AudioInputError::openFailed, err};
  }
}

// Sets the capture parameters; the device's own channels, its best float-convertible format.
Expected<std::pair<SampleFormat, unsigned>, int> configure(snd_pcm_t *pcm,
                                                           snd_pcm_uframes_t &frames) {
  // Each call below narrows the set of configurations still possible, so the order matters: the
  // format is fixed before the channel maximum is asked for, and the maximum then holds for that
  // format. The parameter block lives on this function's stack.
  snd_pcm_hw_params_t *params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  int err = snd_pcm_hw_params_any(pcm, params);
  if (err < 0) {
    return Unexpected(err);
  }
  if (err = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED); err < 0) {
    return Unexpected(err);
  }
  const FormatChoice *chosen = nullptr;
  for (const FormatChoice &choice : formats) {
    if (snd_pcm_hw_params_test_format(pcm, params, choice.alsa) == 0) {
      chosen = &choice;
      break;
    }
  }
  if (chosen == nullptr) {
    return Unexpected(-EINVAL);
  }
  if (err = snd_pcm_hw_params_set_format(pcm, params, chosen->alsa); err < 0) {
    return Unexpected(err);
  }
  unsigned channels = 0;
  if (err = snd_pcm_hw_params_get_channels_max(params, &channels); err < 0) {
    return Unexpected(err);
  }
  channels = std::min(channels, maxChannels);
  if (err = snd_pcm_hw_params_set_channels_near(pcm, params, &channels); err < 0) {
    return Unexpected(err);
  }
  unsigned rate = 48000;
  if (err = snd_pcm_hw_params_set_rate_near(pcm, params, &rate, nullptr); err < 0) {
    return Unexpected(err);
  }
  // 512 frames is only a wish. The device may settle on another size, which is read back after the
  // parameters are applied, because the caller sizes its buffers from `frames`.
  frames = ALSAAudioInput::framesPerPeriod;
  if (err = snd_pcm_hw_params_set_period_size_near(pcm, params, &frames, nullptr); err < 0) {
    return Unexpected(err);
  }
  if (err = snd_pcm_hw_params(pcm, params); err < 0) {
    return Unexpected(err);
  }
  snd_pcm_hw_params_get_period_size(params, &frames, nullptr);
  // A zero here would give the stream empty buffers and reads of no frames.
  if (channels == 0 || frames == 0) {
    return Unexpected(-EINVAL);
  }
  if (err = snd_pcm_prepare(pcm); err < 0) {
    return Unexpected(err);
  }
  return std::pair{chosen->format, channels};
}

} // namespace

std::size_t ALSAAudioInput::bytesPerSample(SampleFormat format) {
  switch (format) {
  case SampleFormat::s16:
    return 2;
  case SampleFormat::s24Packed:
    return 3;
  case SampleFormat::s24:
  case SampleFormat::s32:
  case SampleFormat::float32:
    return 4;
  }
  return 4;
}

std::size_t ALSAAudioInput::toFloat(SampleFormat format, std::span<const std::uint8_t> raw,
                                    std::span<float> out) {
  const std::size_t size = bytesPerSample(format);
  // Bytes that do not fill a sample are ignored: 10 bytes of s24Packed give 3 samples and leave 1
  // byte over. The smaller of the two sizes also keeps the loop inside `out`.
  const std::size_t count = std::min(raw.size() / size, out.size());
  const std::uint8_t *p = raw.data();
  for (std::size_t i = 0; i < count; ++i, p += size) {
    switch (format) {
    case SampleFormat::s16:
      // The cast to 16 bits restores the sign: bytes 00 80 read as 0x8000, become -32768 and give
      // -1.0. The largest value, 32767, stays just below 1.0.
      out[i] = static_cast<float>(static_cast<std::int16_t>(littleEndian(p, 2))) / 32768.0F;
      break;
    case SampleFormat::s24:
    case SampleFormat::s24Packed:
      out[i] = static_cast<float>(signExtend24(littleEndian(p, 3))) / 8388608.0F;
      break;
    case SampleFormat::s32:
      out[i] = static_cast<float>(static_cast<double>(littleEndian(p, 4)) / 2147483648.0);
      break;
    case SampleFormat::float32: {
      // The bits are copied, not converted, so the device's float arrives unchanged and is not
      // clamped to -1..1.
      const std::uint32_t bits = static_cast<std::uint32_t>(littleEndian(p, 4));
      std::memcpy(&out[i], &bits, sizeof(float));
      break;
    }
    }
  }
  return count;
}

std::optional<std::string> ALSAAudioInput::sharedCaptureDevice(const std::string &deviceID) {
  if (!deviceID.starts_with(cardPrefix) || deviceID.size() == cardPrefix.size()) {
    return std::nullopt;
  }
  const std::string cardID = deviceID.substr(cardPrefix.size());
  if (snd_card_get_index(cardID.c_str()) < 0) {
    return std::nullopt;
  }
  snd_ctl_t *ctl = nullptr;
  if (snd_ctl_open(&ctl, deviceID.c_str(), SND_CTL_NONBLOCK) < 0) {
    return std::nullopt;
  }
  snd_pcm_info_t *info = nullptr;
  snd_pcm_info_alloca(&info);
  std::optional<std::string> device;
  // Starting at -1 makes ALSA return the first device, and it sets -1 again after the last. The
  // info query fails for a device without a capture side, so on a card "Gen" whose device 0 only
  // plays and whose device 1 records, the result is "dsnoop:CARD=Gen,DEV=1".
  int number = -1;
  while (!device && snd_ctl_pcm_next_device(ctl, &number) >= 0 && number >= 0) {
    snd_pcm_info_set_device(info, static_cast<unsigned>(number));
    snd_pcm_info_set_subdevice(info, 0);
    snd_pcm_info_set_stream(info, SND_PCM_STREAM_CAPTURE);
    if (snd_ctl_pcm_info(ctl, info) >= 0) {
      device = "dsnoop:CARD=" + cardID + ",DEV=" + std::to_string(number);
    }
  }
  snd_ctl_close(ctl);
  return device;
}

Expected<std::unique_ptr<AudioInputStream>, AudioInputFailure>
ALSAAudioInput::open(const std::string &deviceID, AudioInputCallback callback) {
  const std::optional<std::string> device = sharedCaptureDevice(deviceID);
  if (!device) {
    return Unexpected(AudioInputFailure{AudioInputError::noInput, 0});
  }
  // Non-blocking, so that a busy device is reported rather than waited for.
  snd_pcm_t *pcm = nullptr;
  if (const int err = snd_pcm_open(&pcm, device->c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
      err < 0) {
    return Unexpected(failureOfOpen(err));
  }
  snd_pcm_uframes_t frames = 0;
  const auto configured = configure(pcm, frames);
  if (!configured) {
    // Until a stream object owns the PCM, it has to be closed here.
    snd_pcm_close(pcm);
    return Unexpected(failureOfOpen(configured.error()));
  }
  return std::unique_ptr<AudioInputStream>(std::make_unique<ALSAInputStream>(
      pcm, configured->first, configured->second, frames, std::move(callback)));
}

} // namespace dialgrove::platform::linux
