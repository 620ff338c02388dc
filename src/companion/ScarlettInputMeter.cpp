/*
 * Runs an audio input tap while the MIDI link, the audio device and the interface model are all
 * present, and sends its levels to the puck. Changes of those inputs are posted to the loop and
 * end in reconcile, which checks the permission and starts or stops the tap. The audio thread
 * raises levels in the shared MeterBuffer; a loop timer takes them out, encodes them and writes
 * the packets through the puck central.
 */
#include "companion/ScarlettInputMeter.h"

#include "platform/DesktopWords.h"

#include "core/BLEMIDIHostEncoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace dialgrove {

namespace Encoder = BLEMIDIHostEncoder;

ScarlettInputMeter::ScarlettInputMeter(runtime::Loop &loop, ScarlettUSBDetector &usbDetector,
                                       PuckCentral &puckCentral, platform::AudioInput &audioInput,
                                       platform::AudioInputPermission &permission,
                                       platform::SystemLog &log)
    : loop_(loop), usbDetector_(usbDetector), puckCentral_(puckCentral), audioInput_(audioInput),
      permission_(permission), log_(log) {}

// The lifetime expires first, so reconciles and ticks already queued on the loop do nothing once
// the meter is going.
ScarlettInputMeter::~ScarlettInputMeter() {
  lifetime_.expire();
  timer_.cancel();
  stream_.reset(); // stops the audio thread's calls before the rest goes
}

void ScarlettInputMeter::start() {
  if (started_) {
    return;
  }
  started_ = true;
  // Each change hops to the loop with the inputs as they stood at that change, so a subscriber's
  // own assignment never runs a reconcile inside it.
  auto deliver = [this](std::optional<std::string> deviceID, std::optional<Model> model,
                        bool ready) {
    loop_.post(lifetime_.guard([this, deviceID = std::move(deviceID), model, ready] {
      reconcile(deviceID, model, ready);
    }));
  };
  // Each subscriber takes the changed value from its argument and reads the other two from their
  // owners, so one posted step carries a full set of inputs.
  deviceChanges_ = usbDetector_.connectedAudioDeviceID.subscribe(
      [this, deliver](const std::optional<std::string> &deviceID) {
        deliver(deviceID, usbDetector_.connectedInterface.get(), puckCentral_.isMIDILinkReady);
      });
  modelChanges_ =
      usbDetector_.connectedInterface.subscribe([this, deliver](const std::optional<Model> &model) {
        deliver(usbDetector_.connectedAudioDeviceID.get(), model, puckCentral_.isMIDILinkReady);
      });
  linkChanges_ = puckCentral_.isMIDILinkReady.subscribe([this, deliver](const bool &ready) {
    deliver(usbDetector_.connectedAudioDeviceID.get(), usbDetector_.connectedInterface.get(),
            ready);
  });
  deliver(usbDetector_.connectedAudioDeviceID.get(), usbDetector_.connectedInterface.get(),
          puckCentral_.isMIDILinkReady);
}

void ScarlettInputMeter::reconcileNow() {
  reconcile(usbDetector_.connectedAudioDeviceID.get(), usbDetector_.connectedInterface.get(),
            puckCentral_.isMIDILinkReady);
}

// Needs all three inputs; an empty device id counts as none. With one missing the permission is
// not looked at, so the user is not asked before there is something to meter.
void ScarlettInputMeter::reconcile(const std::optional<std::string> &deviceID,
                                   const std::optional<Model> &model, bool midiReady) {
  if (!midiReady || !deviceID || deviceID->empty() || !model) {
    stopAudioTap();
    return;
  }
  switch (permission_.status()) {
  case platform::AudioInputAuthorization::restricted:
  case platform::AudioInputAuthorization::denied:
    permissionDenied = true;
    stopAudioTap();
    return;
  case platform::AudioInputAuthorization::notDetermined:
    // Access is requested once per meter: a reconcile that comes while the answer is open returns
    // without asking again.
    if (permissionRequested_) {
      return;
    }
    permissionRequested_ = true;
    permission_.requestAccess([this, ref = lifetime_.weak()](bool granted) {
      // The answer may come inside requestAccess: handle it as its own step on the loop.
      loop_.post([this, ref, granted] {
        if (!ref.alive()) {
          return;
        }
        permissionDenied = !granted;
        if (granted) {
          // Reads the inputs afresh, since the device, model or link may have changed while the
          // prompt was open.
          reconcileNow();
        } else {
          log_.warning("Tessalumen Meter: audio input permission denied; input meters disabled");
        }
      });
    });
    return;
  case platform::AudioInputAuthorization::authorized:
    permissionDenied = false;
    startAudioTapIfNeeded(*deviceID, *model);
    return;
  }
  stopAudioTap();
}

// Compares the input count, not the model: another model with the same count on the same device
// keeps the running tap, while going from 2 to 4 inputs opens a new one.
void ScarlettInputMeter::startAudioTapIfNeeded(const std::string &deviceID, Model model) {
  const int channels = inputCount(model);
  if (isActive && activeDeviceID_ == deviceID && channelCount_ == channels) {
    return;
  }
  stopAudioTap();

  meterState_->reset();
  channelWasNonZero_.fill(false);
  channelCount_ = channels;

  // The callback holds only the channel count and the buffer, never the meter.
  auto callback = [meter = meterState_,
                   channels](std::span<const platform::AudioInputBuffer> buffers) {
    tap(*meter, channels, buffers);
  };
  auto opened = audioInput_.open(deviceID, std::move(callback));
  if (!opened) {
    const platform::AudioInputFailure failure = opened.error();
    if (failure.error == platform::AudioInputError::busy) {
      // Said as it is: the meter waits for the device rather than taking it from its holder.
      log_.warning("Tessalumen Meter: " + deviceID + " is busy: " +
                   std::string(platform::describe(failure.error)) + "; input meters paused");
    } else if (failure.error != platform::AudioInputError::noInput) {
      log_.error(platform::DesktopWords::current().meterOpenFailedLine(failure.status));
    }
    return;
  }
  std::unique_ptr<platform::AudioInputStream> stream = std::move(*opened);
  // The stream stays local until it has started, so a failed start leaves stream_ empty and
  // isActive false.
  if (auto started = stream->start(); !started) {
    log_.error(platform::DesktopWords::current().meterStartFailedLine(started.error().status));
    return; // the stream closes as it goes
  }

  activeDeviceID_ = deviceID;
  stream_ = std::move(stream);
  isActive = true;
  log_.log(platform::DesktopWords::current().meterStartedLine(deviceID, channels));
  timer_ = runtime::every(loop_, tickSeconds, lifetime_.guard([this] { emitMeterFrames(); }));
}

// May run on an idle meter. The stream goes before the buffer is reset, so levels from the closing
// tap are wiped too.
void ScarlettInputMeter::stopAudioTap() {
  timer_.cancel();
  stream_.reset();
  activeDeviceID_.clear();
  // Cleared with the tap: a later tap counts its own channels from the model again.
  channelCount_ = 0;
  if (isActive) {
    isActive = false;
  }
  meterState_->reset();
  channelWasNonZero_.fill(false);
}

// A tick can fall between the link dropping and the posted reconcile; it then leaves the buffer
// unread and sends nothing.
void ScarlettInputMeter::emitMeterFrames() {
  if (!isActive || !puckCentral_.isMIDILinkReady) {
    return;
  }
  const std::vector<MeterBuffer::Level> snapshot =
      meterState_->takeSnapshot(static_cast<std::size_t>(channelCount_));
  for (std::size_t c = 0; c < snapshot.size(); ++c) {
    const auto channel = static_cast<std::uint8_t>(c);
    const std::uint8_t level = Encoder::meterByte(snapshot[c].rms);
    const std::uint8_t peak = Encoder::meterByte(snapshot[c].peak);
    // Clipping is judged on the peak before encoding, silence on the encoded bytes, so a tiny
    // level that encodes to 0 counts as silent. Bytes of 40, 0, 0 over three ticks give a level
    // packet, one zero packet, then nothing.
    if (Encoder::isClipping(snapshot[c].peak)) {
      puckCentral_.writeBLEMIDI(
          Encoder::encodeInputMeter(channel, level, peak, Encoder::inputMeterFlagClip));
      channelWasNonZero_[c] = true;
    } else if (level != 0 || peak != 0) {
      puckCentral_.writeBLEMIDI(Encoder::encodeInputMeter(channel, level, peak, 0));
      channelWasNonZero_[c] = true;
    } else if (channelWasNonZero_[c]) {
      puckCentral_.writeBLEMIDI(Encoder::encodeInputMeter(channel, 0, 0, 0));
      channelWasNonZero_[c] = false;
    }
  }
}

// With channels = 3 and two buffers of 2 channels, the first fills slots 0 and 1; the second
// starts at base 2 and meters min(2, 3 - 2) = 1 channel, slot 2, if MeterBuffer has that many
// slots.
void ScarlettInputMeter::tap(MeterBuffer &meter, int channels,
                             std::span<const platform::AudioInputBuffer> buffers) noexcept {
  const auto limit = static_cast<std::size_t>(channels > 0 ? channels : 0);
  std::size_t base = 0;
  for (const platform::AudioInputBuffer &buffer : buffers) {
    if (base >= limit) {
      return;
    }
    // An empty buffer still moves base on by its channel count, so the channels of later buffers
    // keep their numbers.
    if (buffer.samples == nullptr || buffer.sampleCount == 0) {
      base += buffer.channelCount;
      continue;
    }
    const std::size_t n = buffer.channelCount > 0 ? buffer.channelCount : 1;
    const std::size_t samples = buffer.sampleCount;
    // Less than one whole frame: skipping it keeps the RMS below from dividing by zero frames.
    if (samples < n) {
      base += n;
      continue;
    }
    const std::size_t frames = samples / n;
    // Only channels below both limits are metered; the rest of the buffer is not read.
    const std::size_t slotsLeft =
        base < MeterBuffer::channelSlots ? MeterBuffer::channelSlots - base : 0;
    const std::size_t metered = std::min({n, limit - base, slotsLeft});
    // Frame by frame with one running pair per channel: the channels' sums are independent, so
    // the inner loop runs across contiguous samples.
    std::array<float, MeterBuffer::channelSlots> peak{};
    std::array<float, MeterBuffer::channelSlots> sumsq{};
    const float *frame = buffer.samples;
    for (std::size_t f = 0; f < frames; ++f, frame += n) {
      for (std::size_t i = 0; i < metered; ++i) {
        const float v = frame[i];
        peak[i] = std::max(peak[i], std::fabs(v)); // a NaN sample never raises the peak
        sumsq[i] += v * v;
      }
    }
    for (std::size_t i = 0; i < metered; ++i) {
      // Samples 0.6 and -0.8 have squares summing to 1.0, so over 2 frames the RMS is about 0.707
      // and the peak 0.8.
      const float rms = std::sqrt(sumsq[i] / static_cast<float>(frames));
      meter.raise(base + i, rms, peak[i]);
    }
    base += n;
  }
}

} // namespace dialgrove
