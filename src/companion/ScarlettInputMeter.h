#pragma once
// The input levels of the attached Scarlett on the puck's meters.
//
// While the puck's MIDI link is ready, an interface model and its audio device are known and
// audio input is permitted, it runs a read-only input tap on that device and, 15 times a second,
// turns the highest RMS and peak of each input channel since the last tick into input-meter
// packets for the puck. A channel that falls silent gets one zero packet, then nothing until it
// has a level again. Any change of the three inputs reconciles: the tap starts, stops, or restarts
// when the device or the model's input count changed; identical inputs leave it running.
//
// The tap's callback runs on the audio thread and touches only the shared MeterBuffer, with
// try-lock; everything else runs on the loop's thread. Failures to open or start the input are
// logged (a device that another program holds, as busy) and leave the meter idle until the
// inputs next change. The seams, the detector and the
// puck central must outlive the meter.

#include "companion/MeterBuffer.h"
#include "companion/PuckCentral.h"
#include "companion/ScarlettUSBDetector.h"
#include "core/Model.h"
#include "platform/AudioInput.h"
#include "platform/AudioInputPermission.h"
#include "platform/SystemLog.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Published.h"
#include "runtime/Signal.h"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace dialgrove {

class ScarlettInputMeter {
public:
  static constexpr double tickSeconds = 1.0 / 15.0;

  ScarlettInputMeter(runtime::Loop &loop, ScarlettUSBDetector &usbDetector,
                     PuckCentral &puckCentral, platform::AudioInput &audioInput,
                     platform::AudioInputPermission &permission, platform::SystemLog &log);
  ~ScarlettInputMeter();
  ScarlettInputMeter(const ScarlettInputMeter &) = delete;
  ScarlettInputMeter &operator=(const ScarlettInputMeter &) = delete;

  runtime::Signal<> changed;
  // A tap and its timer run.
  runtime::Published<bool> isActive{changed, false};
  // Audio input was found restricted or denied, or refused at the prompt.
  runtime::Published<bool> permissionDenied{changed, false};

  // Subscribes to the inputs; the first reconcile follows on the loop. Called once.
  void start();

  // The channels metered by the running tap (0 when idle).
  int channelCount() const { return channelCount_; }

  // The tap block: meters `channels` channels of one cycle's buffers into `meter`, channel
  // numbers running on across the buffers. Real-time safe: no lock but try-lock, no allocation.
  static void tap(MeterBuffer &meter, int channels,
                  std::span<const platform::AudioInputBuffer> buffers) noexcept;

private:
  void reconcile(const std::optional<std::string> &deviceID, const std::optional<Model> &model,
                 bool midiReady);
  void reconcileNow();
  void startAudioTapIfNeeded(const std::string &deviceID, Model model);
  void stopAudioTap();
  void emitMeterFrames();
  void subscribeInput(runtime::Subscription &subscription);

  runtime::Loop &loop_;
  ScarlettUSBDetector &usbDetector_;
  PuckCentral &puckCentral_;
  platform::AudioInput &audioInput_;
  platform::AudioInputPermission &permission_;
  platform::SystemLog &log_;
  std::string activeDeviceID_; // empty: none
  std::unique_ptr<platform::AudioInputStream> stream_;
  int channelCount_ = 0;
  // Shared with the tap's callback, which may still hold it while the stream closes.
  std::shared_ptr<MeterBuffer> meterState_ = std::make_shared<MeterBuffer>();
  runtime::Timer timer_;
  std::array<bool, MeterBuffer::channelSlots> channelWasNonZero_{};
  bool permissionRequested_ = false;
  bool started_ = false;
  runtime::Subscription deviceChanges_;
  runtime::Subscription modelChanges_;
  runtime::Subscription linkChanges_;
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove
