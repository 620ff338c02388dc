/*
 * Runs the detector against fake USB, audio and log services and checks which models it publishes.
 * A test fills the fakes first and then builds the detector, because construction already reads
 * the devices that are present. Later changes are queued on a virtual loop, so the loop has to run
 * before the published values are looked at again. Units found over USB take precedence and the
 * audio list supplies models only when there are none, but the audio device id comes from the
 * audio list in both cases.
 */
#include "companion/ScarlettUSBDetector.h"

#include "platform/fake/AudioDevices.h"
#include "platform/fake/SystemLog.h"
#include "platform/fake/USBDevices.h"
#include "runtime/VirtualLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using platform::AudioDevice;
using platform::USBDevice;
using Models = std::vector<Model>;

// The product id comes from usbPID(), so the detector takes such a unit for a known model. Tests
// that need an unknown or unreadable device spell out the USBDevice themselves.
USBDevice unit(std::uint64_t registryID, Model model) {
  return USBDevice{registryID, focusriteVendorID, usbPID(model)};
}

AudioDevice card(std::string id, std::optional<std::string> name,
                 std::optional<std::string> manufacturer) {
  return AudioDevice{std::move(id), std::move(name), std::move(manufacturer)};
}

const AudioDevice builtIn = card("hw:CARD=PCH", "HDA Intel PCH", "HDA Intel PCH at 0xf7f10000");
const AudioDevice scarlett2i2 = card("hw:CARD=Gen", "Scarlett 2i2 4th Gen",
                                     "Focusrite Scarlett 2i2 4th Gen at usb-0000:00:14.0-2");

class ScarlettUSBDetectorTest : public ::testing::Test {
protected:
  // Call it after filling the fakes, since the constructor reads them. The returned reference is
  // dead after detector.reset() or a second start().
  ScarlettUSBDetector &start() {
    detector = std::make_unique<ScarlettUSBDetector>(loop, usb, audio, log);
    return *detector;
  }

  runtime::VirtualLoop loop;
  platform::fake::USBDevices usb;
  platform::fake::AudioDevices audio;
  platform::fake::SystemLog log;
  // Declared last so that it is destroyed first, while the loop and the fakes it was built on
  // still exist.
  std::unique_ptr<ScarlettUSBDetector> detector;
};

TEST_F(ScarlettUSBDetectorTest, UnitsAttachedAtStartAreListedByRegistryID) {
  usb.present = {unit(9, Model::fourI4), unit(3, Model::twoI2), unit(5, Model::twoI2)};
  ScarlettUSBDetector &d = start();

  // Handed over as 9, 3, 5, the units come out by registry id as 3, 5, 9. Two units of one model
  // stay two entries.
  EXPECT_EQ(d.connectedInterfaces.get(), (Models{Model::twoI2, Model::twoI2, Model::fourI4}));
  EXPECT_EQ(d.connectedInterface.get(), Model::twoI2);
  EXPECT_EQ(d.devicesByRegistryID().size(), 3u);
  // Detections are logged in the order the devices were handed over, so the 4i4 comes first here
  // although it is last in the published list.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Tessalumen USB: detected Scarlett 4i4 4th Gen (vid=0x1235 pid=0x821a)",
                "Tessalumen USB: detected Scarlett 2i2 4th Gen (vid=0x1235 pid=0x8219)",
                "Tessalumen USB: detected Scarlett 2i2 4th Gen (vid=0x1235 pid=0x8219)",
            }));
}

TEST_F(ScarlettUSBDetectorTest, AudioListStandsInOnlyWhenUSBFindsNone) {
  struct Case {
    const char *name;
    std::vector<USBDevice> usb;
    std::vector<AudioDevice> audio;
    Models interfaces;
    std::optional<std::string> audioDeviceID;
  };
  // The model has to be in the device's name: the device without a name yields nothing, although
  // its manufacturer text holds one. The "2i2 Clone" shows that a model alone is not enough
  // either. The id is that of the first device that gave a model, so the built-in card in front of
  // it does not count.
  const Case cases[] = {
      {"no USB unit: the audio list's model",
       {},
       {builtIn, scarlett2i2},
       {Model::twoI2},
       "hw:CARD=Gen"},
      {"USB wins entirely, the audio device id still from the audio list",
       {unit(1, Model::solo)},
       {card("hw:CARD=Gen_1", "Scarlett 4i4 4th Gen", "Focusrite")},
       {Model::solo},
       "hw:CARD=Gen_1"},
      {"a USB unit the audio list does not show (yet)",
       {unit(1, Model::eighteenI20)},
       {builtIn},
       {Model::eighteenI20},
       std::nullopt},
      {"every fallback model in order, the first device's id",
       {},
       {builtIn, card("hw:CARD=Gen", "Scarlett 18i20 4th Gen", std::nullopt),
        card("hw:CARD=Gen_1", "Scarlett Solo 4th Gen", "Focusrite")},
       {Model::eighteenI20, Model::solo},
       "hw:CARD=Gen"},
      {"a name without a model, or no name at all, is skipped",
       {},
       {card("hw:CARD=USB", "Focusrite USB Audio", "Focusrite"),
        card("hw:CARD=S8i6", "Scarlett 8i6", "Focusrite"),
        card("hw:CARD=Gen", std::nullopt, "Focusrite Scarlett 2i2 4th Gen")},
       {},
       std::nullopt},
      {"a model in the name of a device that is neither Focusrite nor Scarlett",
       {},
       {card("hw:CARD=X", "2i2 Clone", "Other Audio")},
       {},
       std::nullopt},
      {"the name's case does not matter",
       {},
       {card("hw:CARD=S", "SCARLETT 16I16", "")},
       {Model::sixteenI16},
       "hw:CARD=S"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh fakes per case, as the detector reads them while it is built. They are declared before
    // the detector, so it is destroyed ahead of them at the end of each pass.
    platform::fake::USBDevices caseUSB;
    platform::fake::AudioDevices caseAudio;
    caseUSB.present = c.usb;
    caseAudio.devices = c.audio;
    ScarlettUSBDetector d(loop, caseUSB, caseAudio, log);
    EXPECT_EQ(d.connectedInterfaces.get(), c.interfaces);
    EXPECT_EQ(d.connectedInterface.get(),
              c.interfaces.empty() ? std::nullopt : std::optional<Model>(c.interfaces.front()));
    EXPECT_EQ(d.connectedAudioDeviceID.get(), c.audioDeviceID);
  }
}

TEST_F(ScarlettUSBDetectorTest, DevicesThatAreNoKnownInterfaceAreIgnoredWithoutALogLine) {
  usb.present = {
      USBDevice{1, focusriteVendorID, 0x8210},       // another Focusrite product
      USBDevice{2, focusriteVendorID, 0x821E},       // just past the last model
      USBDevice{3, 0x1234, usbPID(Model::twoI2)},    // another vendor, a model's product id
      USBDevice{4, std::nullopt, std::nullopt},      // vanished before its ids were read
      USBDevice{5, focusriteVendorID, std::nullopt}, // product id unreadable
  };
  ScarlettUSBDetector &d = start();
  // The same rule holds for a device that arrives later. 0x8219 is the 2i2's product id, but
  // without a vendor id the device is not accepted.
  usb.report({platform::USBDeviceChange::Kind::added, {USBDevice{6, std::nullopt, 0x8219}}});
  loop.runUntilIdle();

  EXPECT_TRUE(d.connectedInterfaces->empty());
  EXPECT_EQ(d.connectedInterface.get(), std::nullopt);
  EXPECT_TRUE(d.devicesByRegistryID().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ScarlettUSBDetectorTest, HotPlugIsHandledOnTheLoopAndLogged) {
  audio.devices = {scarlett2i2};
  ScarlettUSBDetector &d = start();
  ASSERT_EQ(d.connectedInterfaces.get(), Models{Model::twoI2}); // from the audio list

  usb.plug(unit(7, Model::fourI4));
  EXPECT_EQ(d.connectedInterfaces.get(), Models{Model::twoI2}) << "handled in a step of its own";
  loop.runUntilIdle();
  // The USB unit replaces the fallback instead of joining it: the 2i2 leaves the list although the
  // audio list still shows it.
  EXPECT_EQ(d.connectedInterfaces.get(), Models{Model::fourI4});
  EXPECT_EQ(d.connectedAudioDeviceID.get(), "hw:CARD=Gen");

  usb.plug(unit(4, Model::solo));
  loop.runUntilIdle();
  // Registry id 4 sorts ahead of 7, so the unit plugged in last becomes the first entry and with
  // it the single published interface.
  EXPECT_EQ(d.connectedInterfaces.get(), (Models{Model::solo, Model::fourI4}));
  EXPECT_EQ(d.connectedInterface.get(), Model::solo);

  usb.unplug(4);
  loop.runUntilIdle();
  EXPECT_EQ(d.connectedInterfaces.get(), Models{Model::fourI4});

  // The assignment reports nothing by itself; the removal below makes the detector read the list
  // again. With the 2i2 still in it, removing the last unit would bring the fallback {twoI2} back
  // instead of an empty list.
  audio.devices.clear();
  usb.unplug(7);
  loop.runUntilIdle();
  EXPECT_TRUE(d.connectedInterfaces->empty());
  EXPECT_EQ(d.connectedAudioDeviceID.get(), std::nullopt);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Tessalumen USB: detected Scarlett 4i4 4th Gen (vid=0x1235 pid=0x821a)",
                "Tessalumen USB: detected Scarlett Solo 4th Gen (vid=0x1235 pid=0x8218)",
                "Tessalumen USB: removed Scarlett Solo 4th Gen",
                "Tessalumen USB: removed Scarlett 4i4 4th Gen",
            }));
}

TEST_F(ScarlettUSBDetectorTest, RemovalOfAnUnknownDeviceLogsNothingButRescansAndRepublishes) {
  usb.present = {unit(2, Model::twoI2)};
  ScarlettUSBDetector &d = start();
  log.clear();
  int published = 0;
  // The list is {twoI2} before and after, so the count shows that an equal value is still handed
  // to subscribers.
  const runtime::Subscription counting =
      d.connectedInterfaces.subscribe([&published](const Models &) { ++published; });
  const int listsBefore = audio.listCalls;
  // Set without a report, so the new id can reach the detector only through the rescan that the
  // removal triggers.
  audio.devices = {scarlett2i2};

  usb.unplug(99);
  loop.runUntilIdle();

  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(published, 1);
  EXPECT_EQ(audio.listCalls, listsBefore + 1);
  EXPECT_EQ(d.connectedInterfaces.get(), Models{Model::twoI2});
  EXPECT_EQ(d.connectedAudioDeviceID.get(), "hw:CARD=Gen") << "the audio list was read again";
}

TEST_F(ScarlettUSBDetectorTest, ReAddingARegistryIDReplacesItsEntry) {
  usb.present = {unit(2, Model::twoI2)};
  ScarlettUSBDetector &d = start();
  usb.plug(unit(2, Model::eighteenI16));
  loop.runUntilIdle();
  EXPECT_EQ(d.connectedInterfaces.get(), Models{Model::eighteenI16});
}

TEST_F(ScarlettUSBDetectorTest, AudioListChangesRepublishTheFallback) {
  ScarlettUSBDetector &d = start();
  ASSERT_EQ(audio.startCalls, 1);
  EXPECT_TRUE(d.connectedInterfaces->empty());

  audio.setDevices({builtIn, scarlett2i2});
  loop.runUntilIdle();
  EXPECT_EQ(d.connectedInterfaces.get(), Models{Model::twoI2});
  EXPECT_EQ(d.connectedAudioDeviceID.get(), "hw:CARD=Gen");

  // The devices stay in the fake, so the empty result below comes from the failed read and not
  // from an empty list.
  audio.listError = platform::AudioDevicesError::unreadable;
  audio.reportChange();
  loop.runUntilIdle();
  EXPECT_TRUE(d.connectedInterfaces->empty()) << "a failed read empties the fallback";
  EXPECT_EQ(d.connectedAudioDeviceID.get(), std::nullopt);
}

TEST_F(ScarlettUSBDetectorTest, WithoutUSBMonitoringNothingIsPublishedUntilTheAudioListChanges) {
  usb.startError = platform::USBDevicesError::unavailable;
  // Present but out of reach: with monitoring refused, this unit appears in no published list, not
  // even after the audio change at the end.
  usb.present = {unit(1, Model::solo)};
  audio.devices = {scarlett2i2};
  ScarlettUSBDetector &d = start();

  EXPECT_TRUE(d.connectedInterfaces->empty());
  EXPECT_EQ(d.connectedInterface.get(), std::nullopt);
  EXPECT_EQ(d.connectedAudioDeviceID.get(), "hw:CARD=Gen") << "the last refresh at start";
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Tessalumen USB: device monitoring unavailable (USB device "
                                     "notifications are unavailable)"});

  audio.reportChange();
  loop.runUntilIdle();
  EXPECT_EQ(d.connectedInterfaces.get(), Models{Model::twoI2});
}

TEST_F(ScarlettUSBDetectorTest, FollowingTheKernelsEventsIsSaidOnceAndPlugsStillArrive) {
  usb.eventSource = platform::USBDeviceEvents::kernel;
  usb.present = {unit(2, Model::solo)};
  ScarlettUSBDetector &d = start();
  usb.plug(unit(3, Model::twoI2));
  loop.runUntilIdle();
  EXPECT_EQ(d.connectedInterfaces.get(), (Models{Model::solo, Model::twoI2}));
  // The notice stands ahead of the detections and appears once, although another device arrives
  // afterwards.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Tessalumen USB: following the kernel's device events (the device manager is not "
                "running)",
                "Tessalumen USB: detected Scarlett Solo 4th Gen (vid=0x1235 pid=0x8218)",
                "Tessalumen USB: detected Scarlett 2i2 4th Gen (vid=0x1235 pid=0x8219)",
            }));
}

TEST_F(ScarlettUSBDetectorTest, WithoutAudioNotificationsUSBStillWorks) {
  // Only the watching fails. The list can still be read, and the device id checked at the end
  // comes from it.
  audio.startError = platform::AudioDevicesError::unavailable;
  audio.devices = {scarlett2i2};
  ScarlettUSBDetector &d = start();
  audio.reportChange(); // never reported by a list that could not be watched
  usb.plug(unit(3, Model::fourI4));
  loop.runUntilIdle();
  EXPECT_EQ(d.connectedInterfaces.get(), Models{Model::fourI4});
  EXPECT_EQ(d.connectedAudioDeviceID.get(), "hw:CARD=Gen");
}

TEST_F(ScarlettUSBDetectorTest, TheListIsPublishedBeforeItsFirstEntry) {
  ScarlettUSBDetector &d = start();
  std::vector<Models> seen;
  // The handler reads the list while the single value is being published. If the single value went
  // out first, the handler would record an empty list in place of {solo}.
  const runtime::Subscription watching = d.connectedInterface.subscribe(
      [&](const std::optional<Model> &) { seen.push_back(d.connectedInterfaces.get()); });
  usb.plug(unit(1, Model::solo));
  loop.runUntilIdle();
  EXPECT_EQ(seen, std::vector<Models>{Models{Model::solo}});
}

TEST_F(ScarlettUSBDetectorTest, ChangesPendingWhenTheDetectorGoesAreDropped) {
  start();
  // This and the audio report each leave work on the loop, and the detector is gone before it
  // runs. A plug that was still handled would show up as a detection line.
  usb.plug(unit(1, Model::solo));
  audio.reportChange();
  detector.reset();
  EXPECT_NO_THROW(loop.runUntilIdle());
  EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace dialgrove
