#!/usr/bin/env bash
# The input meter on ALSA alone, as on a machine without a sound server: a loopback card
# (snd-aloop) stands for the interface, a tone at a known level is played into its other end.
# Proves: the meter's readings on the puck match the tone's level within one meter step while
# arecord records the same shared device and gets the tone too; a device that another program
# holds for itself is reported busy at once and that program goes on recording.
#   audio-loopback.sh INTEGRATION_TESTS
. "$(dirname "$0")/guest.sh"
integration_tests=$1

lab_modules snd-aloop
lab_check "no sound server answers in the guest" test ! -S "${XDG_RUNTIME_DIR:-/run/user/0}/pipewire-0"
lab_check "the meter shows the tone while arecord records the same device" \
  lab_gtest "$integration_tests" 'ScarlettInputMeterALSATest.MetersAToneWhileArecordRecordsTheSameDevice'
lab_check "a device held by another program is busy, not taken" \
  lab_gtest "$integration_tests" 'ScarlettInputMeterALSATest.ADeviceAnotherProgramHoldsIsBusyAndStaysItsOwn'
lab_finish
