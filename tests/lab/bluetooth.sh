#!/usr/bin/env bash
# The companion's real Bluetooth central (Qt Bluetooth on BlueZ, through `dialgrove puck` and
# `dialgrove sync`) against the knob's stand-in (tools/puck-peripheral) on two virtual LE
# controllers: the companion on hci0, the knob on hci1, one bluetoothd for both.
#
#   bluetooth.sh DIALGROVE PERIPHERAL [BLUETOOTHD-ARG...]
#
# Without arguments bluetoothd runs as Debian installs it, with its MIDI plugin, which holds the
# knob's BLE-MIDI service (the companion carries the MIDI through the plugin's sequencer port);
# with "-P midi" BlueZ leaves the service to the companion over GATT. Runs inside the lab VM.
. "$(dirname "$0")/guest.sh"

dialgrove=$1
peripheral=$2
shift 2
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
work=$(mktemp -d)

lab_modules snd-seq
lab_system_bus
lab_btvirt
# BlueZ's own Device Information service would stand beside the knob's.
mkdir -p /etc/bluetooth
printf '[General]\nDeviceID = false\n' >/etc/bluetooth/main.conf
lab_bluetoothd "$@"

# The knob: commands through a FIFO, what it saw as JSON lines.
mkfifo "$work/knob.in"
"$peripheral" --adapter hci1 <"$work/knob.in" >"$work/knob.out" 2>"$work/knob.err" &
lab_track $!
exec 3>"$work/knob.in"
knob() { printf '%s\n' "$1" >&3; }
lab_wait 20 grep -q '"ready"' "$work/knob.out" || {
  cat "$work/knob.out" "$work/knob.err"
  lab_fail_now "the knob's stand-in did not start"
}
lab_say "knob stand-in advertising on hci1"

# written NAME TYPE TEXT-PART: the knob received a write of that characteristic with that type
# whose text (or, for bytes that are not text, hex) holds TEXT-PART.
written() {
  jq -e -s --arg name "$1" --arg type "$2" --arg part "$3" \
    'map(select(.write == $name and .type == $type and ((.text // .hex) | contains($part))))
     | length > 0' "$work/knob.out" >/dev/null 2>&1
}
# applied JQ-FILTER: the knob applied a command that passes the filter.
applied() { jq -e -s "map(select(.applied and ($1))) | length > 0" "$work/knob.out" >/dev/null 2>&1; }
# last_json FILE JQ-FILTER: the last JSON line of FILE passes the filter.
last_json() { grep '^{' "$1" | tail -1 | jq -e "$2" >/dev/null 2>&1; }

# --- adoption and the puck's records -----------------------------------------------------------
"$dialgrove" puck adopt --model 4i4 --timeout 40 >"$work/adopt.out" 2>&1
lab_check "puck adopt ends successfully" test $? -eq 0
lab_check "the adopt command reaches the knob as a write with response" \
  written controlProvision withResponse '"cmd":"adopt"'
lab_check "the knob applied it (model 4i4)" applied '.applied == "controlProvision" and .json.model == 2'

"$dialgrove" puck status --timeout 40 >"$work/status.out" 2>&1
lab_check "puck status: connected, model number read, adopted here" \
  last_json "$work/status.out" '.state == "connected" and .modelNumber == "ZTX-BATV2"
    and .deviceInfo.adopted == true and .deviceInfo.model == 2 and .adoptedByThisMac == true
    and .lastError == null'

printf 'secret pass\n' | "$dialgrove" puck wifi Home --timeout 40 >"$work/wifi.out" 2>&1
lab_check "puck wifi ends successfully once the knob reports connected" test $? -eq 0
lab_check "the Wi-Fi command reaches the knob as a write with response" \
  written wifiConfig withResponse '{"password":"secret pass","ssid":"Home"}'

# --- the link: host writes, knob turns, reconnects ---------------------------------------------
"$dialgrove" sync --seconds 12 --dns-sd-tool /bin/false --simulated-interface 2i2 \
  </dev/null >"$work/sync.out" 2>"$work/sync.err"
lab_check "host status reaches the knob's BLE-MIDI characteristic without response" \
  written midi withoutResponse f07d3d7a02
lab_check "the attached 2i2 is synced to the knob's model as a write with response" \
  written controlProvision withResponse '{"cmd":"set_model","model":1}'

"$dialgrove" puck watch --seconds 600 >"$work/watch.out" 2>&1 &
lab_track $!
ready_count() { grep -c '"linkReady":true' "$work/watch.out" 2>/dev/null || true; }

lab_wait 20 test "$(ready_count)" -ge 1
knob '{"turn":{"cc":28,"value":60}}'
lab_wait 10 grep -q '"knobCC":{"cc":28,"value":60}' "$work/watch.out"
lab_check "a knob turn becomes CC 28 = 60 in the companion" \
  grep -q '"knobCC":{"cc":28,"value":60}' "$work/watch.out"

# The knob goes away (advertising stopped first: btvirt keeps a powered-off controller
# connectable) and comes back after 5 s: the companion reconnects by itself.
knob '{"advertise":false}'
knob '{"power":false}'
lab_wait 20 grep -q '"state":"reconnecting"' "$work/watch.out"
lab_check "the knob's controller off: the adopted knob is reconnecting" \
  grep -q '"state":"reconnecting"' "$work/watch.out"
sleep 5
knob '{"power":true}'
lab_wait 40 test "$(ready_count)" -ge 2
lab_check "the knob's controller on again: connected and link ready again by itself" \
  test "$(ready_count)" -ge 2

# bluetoothd goes: the published state says Bluetooth is unavailable.
kill "$lab_bluetoothd_pid"
lab_wait 30 grep -q '"state":"bluetoothUnavailable"' "$work/watch.out"
lab_check "bluetoothd stopped: the state is bluetoothUnavailable" \
  grep -q '"state":"bluetoothUnavailable"' "$work/watch.out"

if [ "$lab_failures" -ne 0 ]; then
  for f in knob.out watch.out sync.out sync.err adopt.out status.out wifi.out; do
    echo "---- $f"
    cut -c1-300 "$work/$f"
  done
  echo "---- bluetoothd"
  tail -30 /tmp/bluetoothd.log
fi
lab_finish
