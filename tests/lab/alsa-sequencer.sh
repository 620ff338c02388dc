#!/usr/bin/env bash
# The "Zerin TX" MIDI source on the kernel's ALSA sequencer, as ALSA's own tools see it. The knob
# is the simulated one, so the messages take the companion's whole path: BLE-MIDI packets, the
# puck central's decoder, the virtual MIDI endpoint, the ALSA backend.
# Proves: the source is listed by aconnect under the client "Zerin TX"; `aseqdump -p 'Zerin TX'`
# finds it by name and receives the knob's messages in the order they were turned, other kinds of
# message as what they are (SysEx not at all); a second
# "Zerin TX" source from another client is reported as the duplicate, and no longer once it goes.
#
#   alsa-sequencer.sh DIALGROVE
. "$(dirname "$0")/guest.sh"
dialgrove=${1:?the dialgrove command to test}
[ -x "$dialgrove" ] || lab_fail_now "$dialgrove is not built"
work=$(mktemp -d)

lab_modules snd-seq

# puck_watch NAME: a simulated session that reads its input lines from the fifo NAME.in and
# writes its JSON lines to NAME.out.
puck_watch() {
  mkfifo "$work/$1.in"
  "$dialgrove" puck watch --simulated <"$work/$1.in" >"$work/$1.out" 2>"$work/$1.err" &
  lab_track $!
  exec {fd}>"$work/$1.in"
  eval "$1_input=$fd"
}
says() { grep -q -- "$2" "$work/$1.out"; }

puck_watch first
lab_wait 30 says first '"linkReady":true' || lab_fail_now "the simulated knob never reached link ready: $(tail -3 "$work/first.out" "$work/first.err")"
lab_check "the companion's source was created" says first '"virtualMIDI":{"name":"Zerin TX","state":"created"}'
# zerin_port: aconnect's listing holds port 0 'Zerin TX' of a client 'Zerin TX'.
zerin_port() {
  awk '/^client [0-9]+: .Zerin TX. / { c = 1; next } /^client / { c = 0 }
    c && /^ +0 .Zerin TX +.$/ { f = 1 } END { exit !f }'
}
lab_check "aconnect -l lists port 0 'Zerin TX' of a client 'Zerin TX'" zerin_port < <(aconnect -l)
lab_check "and it is readable (aconnect -i: others can subscribe to it)" zerin_port < <(aconnect -i)

stdbuf -oL aseqdump -p 'Zerin TX' >"$work/dump" 2>&1 &
dump=$!
lab_track $dump
lab_wait 10 grep -q 'Waiting for data' "$work/dump" || lab_fail_now "aseqdump could not subscribe to 'Zerin TX': $(cat "$work/dump")"
lab_say "aseqdump subscribed to 'Zerin TX'"
turns=("28 10" "28 11" "49 127" "87 0" "20 64" "21 1" "28 127" "49 0")
for t in "${turns[@]}"; do
  set -- $t
  printf '{"turn":{"cc":%d,"value":%d}}\n' "$1" "$2" >&"$first_input"
done
expected=$(for t in "${turns[@]}"; do set -- $t; echo "controller $1, value $2"; done)
received() { grep -o 'controller [0-9]*, value [0-9]*' "$work/dump"; }
# A function, so that each try counts again.
all_received() { test "$(received | wc -l)" -ge ${#turns[@]}; }
lab_wait 20 all_received
lab_check "aseqdump received the ${#turns[@]} knob messages in the order turned" test "$(received)" = "$expected"
lab_check "they came from the companion's source, on channel 1" \
  test "$(grep -c '^ *[0-9]*:0 *Control change *0, controller' "$work/dump")" -eq ${#turns[@]}

# Other kinds in one BLE-MIDI packet: note on (channel 2), pitch bend at its centre, a clock, then
# a SysEx, which a stream of one-word events has no place for.
printf '{"packet":"8080913c6480e0004080f880f07d01f7"}\n' >&"$first_input"
others() { grep -v 'Control change\|Waiting for data\|Source *Event' "$work/dump" | sed 's/^ *[0-9]*:0 *//; s/  */ /g'; }
lab_wait 20 sh -c "grep -q Clock '$work/dump'"
lab_check "a note on, a pitch bend and a clock came through as such, in order, and no SysEx" \
  test "$(others)" = "$(printf 'Note on 1, note 60, velocity 100\nPitch bend 0, value 0\nClock')"

puck_watch second
lab_wait 30 says second '"virtualMIDI":{"name":"Zerin TX","state":"created"' || lab_fail_now "the second source was not created: $(cat "$work/second.err")"
lab_check "a second 'Zerin TX' source of another client is the duplicate" \
  lab_wait 10 says first '"conflictingSource":"Zerin TX"'
lab_check "two clients are named 'Zerin TX' now" test "$(aconnect -i | grep -c "^client [0-9]*: 'Zerin TX'")" -eq 2
exec {second_input}>&-
lab_wait 20 sh -c "tail -1 '$work/first.out' | grep -q '^{\"virtualMIDI\":{\"name\":\"Zerin TX\",\"state\":\"created\"}}\$'"
lab_check "once the other source is gone, no duplicate is reported" \
  sh -c "tail -1 '$work/first.out' | grep -q '^{\"virtualMIDI\":{\"name\":\"Zerin TX\",\"state\":\"created\"}}\$'"
exec {first_input}>&-
lab_finish
