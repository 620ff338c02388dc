#!/usr/bin/env bash
# The input meter through the sound server on a real ALSA card, as on a desktop: a loopback card
# (snd-aloop) stands for the interface; udevd and a system bus run, and the test starts its own
# pipewire and wireplumber with a session bus and runtime folder, which pick the card up.
# Proves, in the card's "Analog Stereo" and "Pro Audio" profiles: the session manager makes the
# card's source node; the meter, on its own choice of backend (PipeWire), finds that node from
# the card list's id and shows a tone played into the card's other end at its level (within one
# meter step) while pw-record records the same node and gets the tone too; the card stays the
# sound server's (pipewire holds its capture, the meter's process opens no ALSA device, its
# stream is not exclusive and no default).
#   audio-pipewire.sh INTEGRATION_TESTS
. "$(dirname "$0")/guest.sh"
integration_tests=$1

lab_modules snd-aloop
lab_system_bus
# The sound server finds cards through udev, which marks each initialised one.
lab_udevd
lab_check "the meter reads the card's stereo source through PipeWire while pw-record records it" \
  lab_gtest "$integration_tests" 'ScarlettInputMeterPipeWireCardTest.MetersTheCardsSourceWhilePwRecordRecordsItToo'
lab_check "the same in the card's Pro Audio profile (AUX channels, a source per device)" \
  lab_gtest "$integration_tests" 'ScarlettInputMeterPipeWireCardTest.MetersTheCardInTheProAudioProfile'
lab_finish
