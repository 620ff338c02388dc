#!/usr/bin/env bash
# The platform tests that skip on a machine without devices, run where the devices exist: the
# ALSA sequencer (snd-seq-dummy), sound cards (snd-aloop), a USB bus (dummy_hcd) and udev's
# netlink monitor with systemd-udevd running. A skip here is a failure.
#   kernel-devices.sh PLATFORM_TESTS INTEGRATION_TESTS
. "$(dirname "$0")/guest.sh"
platform_tests=$1
integration_tests=$2

lab_modules snd-seq-dummy snd-aloop dummy_hcd
lab_udevd

lab_check "the ALSA backend publishes a source, sees other ports and delivers to subscribers" \
  lab_gtest "$platform_tests" 'ALSASequencerTest.*'
lab_check "the virtual MIDI endpoint opens on the kernel's sequencer" \
  lab_gtest "$integration_tests" 'VirtualMIDIEndpointALSATest.OnThisMachinesSequencer'
lab_check "the sound cards are listed from /proc/asound and watched" \
  lab_gtest "$platform_tests" 'LinuxAudioDevicesTest.ReadsThisMachinesCardsAndWatchesThem'
lab_check "the USB devices listed through udev are the ones sysfs shows" \
  lab_gtest "$platform_tests" 'LinuxUSBDevicesTest.ListsThisMachinesDevicesReadOnly'
lab_check "udev's monitor opens and enumerates USB devices" \
  lab_gtest "$platform_tests" 'UdevMonitorTest.OpensOnThisMachineOrSaysItCannot'
lab_finish
