#!/usr/bin/env bash
# The whole companion (`dialgrove sync`) with every link real: the Focusrite Control 2 stand-in
# (tools/fc2-emulator) on the guest's loopback, the knob's stand-in (tools/puck-peripheral) on
# a second virtual LE controller, Qt Bluetooth on bluetoothd on the first, and the kernel's ALSA
# sequencer for the "Zerin TX" port.
#
#   companion-sync.sh DIALGROVE FC2-EMULATOR PERIPHERAL [BLUETOOTHD-ARG...]
#
# Without more arguments bluetoothd runs as installed, its MIDI plugin holding the knob's BLE-MIDI
# service (the companion's MIDI goes through the plugin's sequencer port); with "-P midi" the
# companion reads and writes the characteristic over GATT itself.
#
# Proves: the companion syncs with the stand-in and reaches the knob's link; a mixer change in the
# stand-in (analogue 1 to -20 dB) reaches the knob as a BLE-MIDI write without response (CC 20 =
# 33); a knob turn notified by the peripheral (CC 28 = 60) comes out of the companion's
# "Zerin TX" sequencer port; BlueZ's own port for the knob, where its plugin makes one, carries
# the link and is not left reported as a duplicate.
. "$(dirname "$0")/guest.sh"
dialgrove=${1:?the dialgrove command}
emulator=${2:?the fc2-emulator}
peripheral=${3:?the knob peripheral}
shift 3
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
work=$(mktemp -d)
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"

lab_modules snd-seq
lab_bluetooth_stack "$@"

mkfifo "$work/knob.in"
"$peripheral" --adapter hci1 <"$work/knob.in" >"$work/knob.out" 2>"$work/knob.err" &
lab_track $!
exec {knob_input}>"$work/knob.in"
lab_wait 20 grep -q '"ready"' "$work/knob.out" || lab_fail_now "the knob's stand-in did not start: $(tail -3 "$work/knob.err")"
lab_say "knob stand-in advertising on hci1"

key=$("$dialgrove" fc2 identity 2>/dev/null | cut -c1-64)
[ ${#key} -eq 64 ] || lab_fail_now "dialgrove fc2 identity gave no key"
mkfifo "$work/fc2.in"
"$emulator" --dns-sd-tool "$work/dns-sd" --approve "$key" --home "$HOME" \
  <"$work/fc2.in" >"$work/fc2.out" 2>"$work/fc2.err" &
lab_track $!
exec {fc2_input}>"$work/fc2.in"
lab_wait 20 grep -q '"event":"listening"' "$work/fc2.out" || lab_fail_now "the FC2 stand-in did not start: $(tail -3 "$work/fc2.err")"
lab_say "FC2 stand-in listening on 127.0.0.1, this companion's key approved"

"$dialgrove" sync --assume-paired --dns-sd-tool "$work/dns-sd" --simulated-interface 2i2 \
  --seconds 100 </dev/null >"$work/sync.out" 2>"$work/sync.err" &
lab_track $!
synced() { grep -qF '{"event":"status","status":"synced"}' "$work/sync.out"; }
# The knob's link is up once the coordinator's first value write has gone out to it.
knob_written() { grep -qF "\"type\":\"withoutResponse\",\"write\":\"midi\"" "$work/knob.out"; }
lab_wait 60 synced || lab_fail_now "the companion never synced with the FC2 stand-in: $(tail -3 "$work/sync.err")"
lab_say "synced with the FC2 stand-in"
lab_wait 60 knob_written || lab_fail_now "the companion wrote nothing to the knob: $(tail -5 "$work/sync.err")"
lab_say "the companion writes to the knob over Bluetooth"

# The companion's own "Zerin TX" source: port 0 of a client of that name (BlueZ's MIDI plugin
# has a client of the knob's name too, whose port is "Zerin TX Bluetooth").
own_source=$(aconnect -i | awk '/^client [0-9]+: .Zerin TX. / { c = $2; sub(":", "", c); next }
  /^client / { c = "" } c != "" && /^ +0 .Zerin TX +.$/ { print c ":0"; exit }')
[ -n "$own_source" ] || lab_fail_now "no 'Zerin TX' source of the companion: $(aconnect -i)"
stdbuf -oL aseqdump -p "$own_source" >"$work/dump" 2>&1 &
lab_track $!
lab_wait 10 grep -q 'Waiting for data' "$work/dump" || lab_fail_now "aseqdump could not subscribe to $own_source"

printf 'gain 212 -20\n' >&"$fc2_input"
gain_written() { grep -F '"type":"withoutResponse","write":"midi"' "$work/knob.out" | grep -q '"hex":"[0-9a-f]*b01421"'; }
lab_check "a mixer change (analogue 1 to -20 dB) reaches the knob as a BLE-MIDI write without response, CC 20 = 33" \
  lab_wait 15 gain_written
lab_check "and the companion printed that knob update" lab_wait 5 grep -qF '{"event":"knob","cc":20,"value":33}' "$work/sync.out"

printf '{"turn":{"cc":28,"value":60}}\n' >&"$knob_input"
lab_check "a knob turn notified by the peripheral comes out of the companion's 'Zerin TX' port ($own_source)" \
  lab_wait 15 grep -q "^ *$own_source *Control change *0, controller 28, value 60" "$work/dump"

bluez_port='"conflictingSource":"Zerin TX Bluetooth"'
case " $* " in
*" -P midi "*)
  lab_check "with BlueZ's MIDI plugin off, no other port stands for the knob" \
    sh -c "! grep -qF '$bluez_port' '$work/sync.out'" ;;
*)
  # It may show for a moment before link ready; what counts is what the user is left with.
  last_port_line() { grep '"event":"virtualMIDI"' "$work/sync.out" | tail -1; }
  left_undisputed() { ! last_port_line | grep -qF "$bluez_port"; }
  lab_check "BlueZ's own port, which carries the link, is not left reported as a duplicate" \
    left_undisputed ;;
esac

if [ "$lab_failures" -ne 0 ]; then
  for f in sync.out sync.err knob.out dump; do echo "---- $f"; tail -n 30 "$work/$f" | cut -c1-300; done
fi
lab_finish
