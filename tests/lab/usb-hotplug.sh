#!/usr/bin/env bash
# USB hot plug of a Scarlett, on a USB gadget the guest's own kernel sees as plugged in: dummy_hcd
# with Focusrite's vendor id, the 2i2 4th Gen's product id and a USB-MIDI function, so that
# snd-usb-audio binds an ALSA card to it as it would to the real interface ("Gen"). Plugging is
# binding the gadget to the dummy UDC, unplugging unbinding it.
# Proves, for the companion's USB detector on the real backends (`dialgrove usb --watch`):
# - without udevd: it says it follows the kernel's device events, and plugs and unplugs still
#   reach it as they happen, with the model and its ALSA card;
# - with systemd-udevd: the same through udev's events, plugged, unplugged and plugged again.
#
#   usb-hotplug.sh DIALGROVE
. "$(dirname "$0")/guest.sh"
dialgrove=${1:?the dialgrove command to test}
[ -x "$dialgrove" ] || lab_fail_now "$dialgrove is not built"
work=$(mktemp -d)

# snd-usb-audio too: without udevd nothing loads a module for a new device.
lab_modules dummy_hcd libcomposite usb_f_midi snd-usb-audio
mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config ||
  lab_fail_now "configfs cannot be mounted"
udc=$(ls /sys/class/udc | head -1)
[ -n "$udc" ] || lab_fail_now "dummy_hcd made no UDC"
g=/sys/kernel/config/usb_gadget/scarlett2i2
mkdir "$g" "$g/strings/0x409" "$g/configs/c.1" "$g/configs/c.1/strings/0x409" "$g/functions/midi.usb0" &&
  echo 0x1235 >"$g/idVendor" && echo 0x8219 >"$g/idProduct" &&
  echo Focusrite >"$g/strings/0x409/manufacturer" &&
  echo "Scarlett 2i2 4th Gen" >"$g/strings/0x409/product" &&
  echo LAB2I2 >"$g/strings/0x409/serialnumber" &&
  echo MIDI >"$g/configs/c.1/strings/0x409/configuration" &&
  ln -s "$g/functions/midi.usb0" "$g/configs/c.1/" || lab_fail_now "the USB gadget could not be made"
lab_say "USB gadget 1235:8219 'Scarlett 2i2 4th Gen' with a USB-MIDI function, on $udc"

plug() { echo "$udc" >"$g/UDC"; }
unplug() { echo >"$g/UDC"; }

# watch_start NAME: the companion's USB detector on the real backends (`dialgrove usb --watch`),
# a JSON line per change in NAME.out, its log in NAME.err.
watch_start() {
  watch_name=$1
  "$dialgrove" usb --watch --seconds 100 >"$work/$1.out" 2>"$work/$1.err" &
  watch_pid=$!
  lab_track $watch_pid
  lab_wait 30 test -s "$work/$1.out" || lab_fail_now "dialgrove usb --watch printed nothing: $(tail -3 "$work/$1.err")"
}
watch_stop() { kill "$watch_pid" 2>/dev/null; wait "$watch_pid" 2>/dev/null; }
last_line() { tail -1 "$work/$watch_name.out"; }
plugged='"displayName":"Scarlett 2i2 4th Gen","registryID":[0-9]*,"source":"usb"}\],"connectedInterface":"[^"]*","connectedAudioDeviceID":"hw:CARD=Gen"}$'
unplugged='^{"interfaces":\[\],"connectedInterface":null,"connectedAudioDeviceID":null}$'
shows() { last_line | grep -q "$1"; }
# step WHAT PATTERN TEXT: does WHAT; within 10 s the detector's latest line must match PATTERN.
step() {
  local what=$1 pattern=$2 text=$3 started=$EPOCHREALTIME ms
  $what
  if lab_wait 10 shows "$pattern"; then
    ms=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1000 }')
    printf 'PASS  %s: the detector has %s after %d ms\n' "$what" "$text" "$ms"
  else
    printf 'FAIL  %s: the detector should have %s; its last line: %s\n' "$what" "$text" "$(last_line)"
    lab_failures=$((lab_failures + 1))
  fi
}
with_card="the Scarlett 2i2 4th Gen over USB and its ALSA card hw:CARD=Gen"
nothing="no interface and no audio device"

lab_say "without udevd"
[ ! -e /run/udev/control ] || lab_fail_now "udevd is running already"
watch_start kernel
lab_check "before the plug, the detector lists nothing" shows "$unplugged"
lab_check "the companion says it follows the kernel's device events" \
  grep -q "Tessalumen USB: following the kernel's device events" "$work/kernel.err"
step plug "$plugged" "$with_card"
step unplug "$unplugged" "$nothing"
watch_stop

lab_say "with systemd-udevd"
lab_udevd
watch_start udev
lab_check "through udev, the detector does not fall back to the kernel's events" \
  sh -c "! grep -q 'following the kernel' '$work/udev.err'"
step plug "$plugged" "$with_card"
step unplug "$unplugged" "$nothing"
step plug "$plugged" "$with_card"
watch_stop
unplug
lab_check "the detector logged each plug and unplug" test \
  "$(grep -c 'Tessalumen USB: \(detected Scarlett 2i2 4th Gen (vid=0x1235 pid=0x8219)\|removed Scarlett 2i2 4th Gen\)' "$work/udev.err")" -eq 3
[ "$lab_failures" -eq 0 ] || tail -n 20 "$work"/*.err "$work"/*.out
lab_finish
