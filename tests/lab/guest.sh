# Sourced by the lab's test scripts, which run inside the lab VM (tests/lab/lab-vm) as root.
# It starts the system services a test needs, each once, waits until each answers, and stops
# everything it started when the script exits. Every step prints one "lab:" line, and each check
# one "PASS"/"FAIL" line saying what it proved, so the output reads as the test's record.
#
#   . "$(dirname "$0")/guest.sh"
#   lab_modules snd-seq-dummy
#   lab_check "the source is listed" grep -q 'Zerin TX' <(aconnect -l)
#   lab_finish
set -uo pipefail

if [ -z "${DIALGROVE_LAB:-}" ]; then
  echo "lab: this script runs inside the lab VM: tests/lab/lab-vm -- $0 ${*:-}" >&2
  exit 2
fi

lab_failures=0
lab_pids=()
lab_started_at=$SECONDS

lab_say() { printf 'lab: %s\n' "$*"; }

# Runs at exit: stops what the script started, newest first, by process id.
lab_stop_all() {
  local i
  for ((i = ${#lab_pids[@]} - 1; i >= 0; i--)); do
    kill "${lab_pids[$i]}" 2>/dev/null || true
  done
  for ((i = ${#lab_pids[@]} - 1; i >= 0; i--)); do
    wait "${lab_pids[$i]}" 2>/dev/null || true
  done
  lab_pids=()
}
trap lab_stop_all EXIT

# lab_track PID: stopped at exit.
lab_track() { lab_pids+=("$1"); }

lab_fail_now() {
  printf 'FAIL  %s\n' "$*"
  exit 1
}

# lab_check DESCRIPTION COMMAND...: runs the command, records PASS or FAIL.
lab_check() {
  local what=$1
  shift
  if "$@"; then
    printf 'PASS  %s\n' "$what"
  else
    printf 'FAIL  %s\n' "$what"
    lab_failures=$((lab_failures + 1))
  fi
}

# lab_wait SECONDS COMMAND...: true as soon as the command succeeds, false after SECONDS.
lab_wait() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# lab_finish: the script's last line; its status is the test's.
lab_finish() {
  if [ "$lab_failures" -eq 0 ]; then
    lab_say "all checks passed ($((SECONDS - lab_started_at)) s)"
    exit 0
  fi
  lab_say "$lab_failures check(s) failed ($((SECONDS - lab_started_at)) s)"
  exit 1
}

# lab_modules MODULE...: loads kernel modules (the guest's /lib/modules is the host's).
lab_modules() {
  modprobe -a "$@" || lab_fail_now "kernel modules $* could not be loaded"
  lab_say "loaded $*"
}

lab_bus_up() { dbus-send --system --dest=org.freedesktop.DBus --type=method_call --print-reply / org.freedesktop.DBus.GetId; }

# lab_system_bus: a system D-Bus at the standard address.
lab_system_bus() {
  if [ ! -s /etc/machine-id ]; then dbus-uuidgen > /etc/machine-id; fi
  mkdir -p /run/dbus /var/lib/dbus
  ln -sf /etc/machine-id /var/lib/dbus/machine-id
  dbus-daemon --system --nofork --nopidfile --nosyslog &
  lab_track $!
  lab_wait 20 lab_bus_up || lab_fail_now "the system D-Bus did not start"
  lab_say "system D-Bus running"
}

# lab_bus_name NAME: true while NAME has an owner on the system bus.
lab_bus_name() {
  dbus-send --system --dest=org.freedesktop.DBus --type=method_call --print-reply / \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# lab_udevd: systemd-udevd, which refuses a chroot unless told, and the devices already there.
lab_udevd() {
  SYSTEMD_IGNORE_CHROOT=1 /lib/systemd/systemd-udevd >/tmp/udevd.log 2>&1 &
  lab_track $!
  lab_wait 20 test -S /run/udev/control || lab_fail_now "systemd-udevd did not start"
  SYSTEMD_IGNORE_CHROOT=1 udevadm trigger --action=add
  SYSTEMD_IGNORE_CHROOT=1 udevadm settle --timeout=20
  lab_say "systemd-udevd running"
}

# lab_btvirt: two virtual LE controllers on one virtual radio (hci0, hci1).
lab_btvirt() {
  # btvirt's LE crypto goes through AF_ALG; the kernel's module autoload sees only the
  # initramfs, so load them from here.
  lab_modules hci_vhci af_alg algif_hash algif_skcipher ecb cmac ecdh_generic
  btvirt -L -l2 >/dev/null 2>&1 &
  lab_track $!
  lab_wait 20 test -e /sys/class/bluetooth/hci1 || lab_fail_now "btvirt made no controllers"
  lab_say "btvirt running: two LE controllers"
}

# lab_bluetoothd [ARG...]: BlueZ's daemon (as installed; e.g. "-P midi" leaves BLE-MIDI to
# applications), once the system bus runs.
lab_bluetoothd() {
  local daemon
  daemon=$(ls /usr/libexec/bluetooth/bluetoothd /usr/lib/bluetooth/bluetoothd 2>/dev/null | head -1)
  [ -n "$daemon" ] || lab_fail_now "bluetoothd is not installed (package bluez)"
  "$daemon" -n "$@" >/tmp/bluetoothd.log 2>&1 &
  lab_bluetoothd_pid=$!
  lab_track $lab_bluetoothd_pid
  lab_wait 20 lab_bus_name org.bluez || lab_fail_now "bluetoothd did not take org.bluez"
  lab_say "bluetoothd running${*:+ ($*)}"
}

# lab_bluetooth_stack [BLUETOOTHD-ARG...]: what the companion and the knob's stand-in meet on: a
# system bus, two btvirt controllers and bluetoothd, without BlueZ's own Device Information
# service (it would stand beside the knob's).
lab_bluetooth_stack() {
  lab_system_bus
  lab_btvirt
  mkdir -p /etc/bluetooth
  printf '[General]\nDeviceID = false\n' >/etc/bluetooth/main.conf
  lab_bluetoothd "$@"
}

# lab_gtest BINARY FILTER: a GoogleTest run in which a skipped test is a failure, since the lab
# is where the devices those tests wait for exist.
lab_gtest() {
  local binary=$1 filter=$2 out
  out=$(mktemp)
  "$binary" --gtest_filter="$filter" --gtest_color=no >"$out" 2>&1
  local status=$?
  grep -E '^\[ +(OK|FAILED|SKIPPED) +\]' "$out" | grep -v ' tests\?, listed below' | sed 's/ ([0-9]* ms)$//'
  if [ $status -ne 0 ] || grep -q '^\[  SKIPPED \]' "$out"; then
    cat "$out"
    rm -f "$out"
    return 1
  fi
  grep -q '^\[  PASSED  \] [1-9]' "$out"
  status=$?
  rm -f "$out"
  return $status
}
