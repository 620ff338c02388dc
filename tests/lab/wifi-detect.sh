#!/usr/bin/env bash
# The Wi-Fi network name as the companion finds it on Linux, against a real NetworkManager: two
# mac80211_hwsim radios on one simulated air, hostapd serving a WPA2 network on the first,
# NetworkManager (with wpa_supplicant, a system D-Bus and udevd) managing the second. Nothing
# leaves the VM: the radios exist only in its kernel, and the guest has no network device.
# Proves: `dialgrove wifi detect` says notConnected before the station joins, reports the
# network's name (which holds a colon, escaped in nmcli's terse output) as detected once it has,
# and offers it as the saved name after the station left.
#
#   wifi-detect.sh DIALGROVE
. "$(dirname "$0")/guest.sh"
dialgrove=${1:?the dialgrove command to test}
[ -x "$dialgrove" ] || lab_fail_now "$dialgrove is not built"
work=$(mktemp -d)
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$XDG_CONFIG_HOME"
ssid="Dialgrove Lab:2.4"
psk=knob-lab-2027

# WPA2's ciphers too: the kernel's own module loading does not reach the guest's modules.
lab_modules mac80211_hwsim ccm ctr gcm aes_generic cmac libarc4
[ -e /sys/class/net/wlan0 ] && [ -e /sys/class/net/wlan1 ] || lab_fail_now "mac80211_hwsim made no wlan0 and wlan1"
lab_system_bus
lab_udevd

cat >"$work/hostapd.conf" <<CONF
interface=wlan0
driver=nl80211
ssid=$ssid
hw_mode=g
channel=6
wpa=2
wpa_passphrase=$psk
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
CONF
hostapd "$work/hostapd.conf" >"$work/hostapd.log" 2>&1 &
lab_track $!
lab_wait 20 grep -q AP-ENABLED "$work/hostapd.log" || lab_fail_now "hostapd did not start: $(tail -3 "$work/hostapd.log")"
lab_say "hostapd serves \"$ssid\" on wlan0"

wpa_supplicant -u -s >"$work/wpa_supplicant.log" 2>&1 &
lab_track $!
lab_wait 20 lab_bus_name fi.w1.wpa_supplicant1 || lab_fail_now "wpa_supplicant did not take its bus name"
mkdir -p "$work/nm"
cat >"$work/nm/NetworkManager.conf" <<CONF
[main]
plugins=keyfile
no-auto-default=*
dns=none
[keyfile]
path=$work/nm
unmanaged-devices=interface-name:wlan0;interface-name:hwsim0
CONF
NetworkManager --no-daemon --config="$work/nm/NetworkManager.conf" >"$work/nm.log" 2>&1 &
lab_track $!
lab_wait 30 sh -c 'nmcli -t -f DEVICE,STATE device | grep -q "^wlan1:disconnected$"' ||
  lab_fail_now "NetworkManager does not manage wlan1: $(nmcli device 2>&1 | tail -3)"
lab_say "NetworkManager manages wlan1"

detect() { "$dialgrove" wifi detect 2>/dev/null | tee "$work/detect.json"; }
result_is() { detect | grep -qF "\"result\":$1"; }

lab_check "before joining, the companion finds no network" \
  result_is '{"kind":"notConnected","ssid":null,"source":null}'

lab_wait 30 sh -c 'nmcli -t -f SSID device wifi list ifname wlan1 | grep -qF "Dialgrove Lab\:2.4"' ||
  lab_fail_now "wlan1 never saw the network"
nmcli connection add type wifi ifname wlan1 con-name lab ssid "$ssid" wifi-sec.key-mgmt wpa-psk \
  wifi-sec.psk "$psk" ipv4.method manual ipv4.addresses 192.168.77.2/24 ipv6.method disabled \
  connection.autoconnect no >/dev/null &&
  nmcli connection up lab >/dev/null || lab_fail_now "wlan1 could not join \"$ssid\""
lab_say "wlan1 joined \"$ssid\" (WPA2)"

lab_check "joined, the companion detects \"$ssid\" from NetworkManager's interface" \
  result_is '{"kind":"detected","ssid":"Dialgrove Lab:2.4","source":"NetworkManager"}'
lab_check "on the device NetworkManager manages" grep -qF '"wifiDevice":"wlan1"' "$work/detect.json"

nmcli connection down lab >/dev/null
lab_wait 20 sh -c 'nmcli -t -f DEVICE,STATE device | grep -q "^wlan1:disconnected$"'
lab_check "after leaving, the name detected before is offered as the saved one" \
  result_is '{"kind":"savedFallback","ssid":"Dialgrove Lab:2.4","source":null}'
[ "$lab_failures" -eq 0 ] || cat "$work/detect.json"
lab_finish
