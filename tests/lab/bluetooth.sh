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
lab_bluetooth_stack "$@"

# The knob: commands through a FIFO, what it saw as JSON lines.
mkfifo "$work/knob.in"
"$peripheral" --adapter hci1 <"$work/knob.in" >"$work/knob.out" 2>"$work/knob.err" &
lab_track $!
exec 3>"$work/knob.in"
knob() { printf "%s\n" "$1" >&3; echo "$(date +%T.%N) knob $1" >>"$work/timeline"; }
lab_wait 20 grep -q '"ready"' "$work/knob.out" || {
  cat "$work/knob.out" "$work/knob.err"
  lab_fail_now "the knob's stand-in did not start"
}
lab_say "knob stand-in advertising on hci1"
# phase NAME: how long the test has run, for the record.
phase() { lab_say "$1 (at $((SECONDS - lab_started_at)) s)"; }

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
# let_go: the knob saw the last command's connection end. A command started while BlueZ still
# tears down the one before gets that dying link handed over, so each waits for the last.
knob_free() { grep '"connected"' "$work/knob.out" | tail -1 | grep -q false; }
let_go() { lab_wait 10 knob_free || lab_say "the knob still reports a connection"; }

phase "adoption"
# --- adoption and the puck's records -----------------------------------------------------------
"$dialgrove" puck adopt --model 4i4 --timeout 40 >"$work/adopt.out" 2>&1
lab_check "puck adopt ends successfully" test $? -eq 0
lab_check "the adopt command reaches the knob as a write with response" \
  written controlProvision withResponse '"cmd":"adopt"'
lab_check "the knob applied it (model 4i4)" applied '.applied == "controlProvision" and .json.model == 2'
let_go

phase "status"
"$dialgrove" puck status --timeout 40 >"$work/status.out" 2>&1
lab_check "puck status: connected, model number read, adopted here" \
  last_json "$work/status.out" '.state == "connected" and .modelNumber == "ZTX-BATV2"
    and .deviceInfo.adopted == true and .deviceInfo.model == 2 and .adoptedByThisMac == true
    and .lastError == null'
let_go

phase "wifi"
printf 'secret pass\n' | "$dialgrove" puck wifi Home --timeout 40 >"$work/wifi.out" 2>&1
lab_check "puck wifi ends successfully once the knob reports connected" test $? -eq 0
lab_check "the Wi-Fi command reaches the knob as a write with response" \
  written wifiConfig withResponse '{"password":"secret pass","ssid":"Home"}'
let_go

phase "sync"
# --- the link: host writes, knob turns, reconnects ---------------------------------------------
# sync runs until the knob has both of its writes (at most 30 s).
"$dialgrove" sync --seconds 60 --dns-sd-tool /bin/false --simulated-interface 2i2 \
  </dev/null >"$work/sync.out" 2>"$work/sync.err" &
sync_pid=$!
synced() { written midi withoutResponse f07d3d7a02 && written controlProvision withResponse '{"cmd":"set_model","model":1}'; }
lab_wait 30 synced
kill "$sync_pid" 2>/dev/null
wait "$sync_pid" 2>/dev/null
lab_check "host status reaches the knob's BLE-MIDI characteristic without response" \
  written midi withoutResponse f07d3d7a02
lab_check "the attached 2i2 is synced to the knob's model as a write with response" \
  written controlProvision withResponse '{"cmd":"set_model","model":1}'
let_go

phase "watch"
"$dialgrove" puck watch --seconds 600 >"$work/watch.out" 2>&1 &
lab_track $!
# Counts of the watch's lines, and waits for more of them than a count taken before.
ready_count() { grep -c '"linkReady":true' "$work/watch.out" 2>/dev/null || true; }
state_count() { grep -c "\"state\":\"$1\"" "$work/watch.out" 2>/dev/null || true; }
ready_after() { test "$(ready_count)" -gt "$1"; }
state_after() { test "$(state_count "$1")" -gt "$2"; }

lab_wait 20 ready_after 0
turned() { grep -q '"knobCC":{"cc":28,"value":60}' "$work/watch.out"; }
for _ in 1 2 3; do # a notification sent while the link is being made again is lost
  knob '{"turn":{"cc":28,"value":60}}'
  lab_wait 5 turned && break
done
# With BlueZ's MIDI plugin the knob's MIDI comes in through its port "Zerin TX Bluetooth": the
# link's own input, which the duplicate-port warning leaves out.
no_duplicate() { grep '"virtualMIDI"' "$work/watch.out" | tail -1 | grep -vq conflictingSource; }
lab_check "no other source is reported as standing for the knob (BlueZ's port is the link's)" \
  no_duplicate
lab_check "a knob turn becomes CC 28 = 60 in the companion" \
  grep -q '"knobCC":{"cc":28,"value":60}' "$work/watch.out"

# The knob goes away (advertising stopped first: btvirt keeps a powered-off controller
# connectable) and comes back after 2 s: the companion reconnects by itself.
phase "the knob off and on"
reconnects=$(state_count reconnecting)
knob '{"advertise":false}'
knob '{"power":false}'
lab_wait 20 state_after reconnecting "$reconnects"
lab_check "the knob's controller off: the adopted knob is reconnecting" \
  state_after reconnecting "$reconnects"
sleep 2
readies=$(ready_count)
knob '{"power":true}'
lab_wait 40 ready_after "$readies"
lab_check "the knob's controller on again: connected and link ready again by itself" \
  ready_after "$readies"

# The knob's controller goes off with its advertising left on: btvirt keeps such a controller
# connectable, so BlueZ connects again at once and holds a link whose services never resolve
# (as with a knob whose radio stays up while its firmware hangs). The companion ends that link
# itself and is link ready again within 40 s of the knob's return.
phase "the knob off with its advertising on"
reconnects=$(state_count reconnecting)
knob '{"power":false}'
lab_wait 20 state_after reconnecting "$reconnects"
sleep 10 # longer than the backend gives BlueZ to resolve a connection's services
readies=$(ready_count)
knob '{"power":true}'
back=$SECONDS
lab_wait 40 ready_after "$readies"
lab_check "the knob's controller off with advertising on, then on: link ready again by itself \
within 40 s ($((SECONDS - back)) s)" ready_after "$readies"

# bluetoothd goes: the published state says Bluetooth is unavailable.
phase "bluetoothd stopped"
kill "$lab_bluetoothd_pid"
lab_wait 30 grep -q '"state":"bluetoothUnavailable"' "$work/watch.out"
lab_check "bluetoothd stopped: the state is bluetoothUnavailable" \
  grep -q '"state":"bluetoothUnavailable"' "$work/watch.out"

if [ "$lab_failures" -ne 0 ] || [ -n "${DIALGROVE_LAB_VERBOSE:-}" ]; then
  for f in timeline knob.out watch.out sync.out sync.err adopt.out status.out wifi.out; do
    echo "---- $f"
    cut -c1-300 "$work/$f"
  done
  echo "---- bluetoothd"
  tail -30 /tmp/bluetoothd.log
fi
lab_finish
