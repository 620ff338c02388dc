#pragma once
// Where the link to the puck stands, as the puck central publishes it. Equal when the case is
// equal, and for bluetoothUnavailable also the text.

#include <string>
#include <string_view>

namespace dialgrove {

struct PuckConnectionState {
  enum class Kind {
    bluetoothUnavailable, // Bluetooth cannot be used; `text` says why
    scanning,             // looking for a puck
    reconnecting,         // a connection to the adopted puck is requested and pending
    connecting,           // a connection to a discovered puck is requested and pending
    connected,
    otaModeRequested, // the puck was told to enter its Wi-Fi update mode and leaves Bluetooth
  };

  Kind kind = Kind::scanning;
  std::string text; // bluetoothUnavailable only

  static PuckConnectionState bluetoothUnavailable(std::string why) {
    return {Kind::bluetoothUnavailable, std::move(why)};
  }
  static PuckConnectionState scanning() { return {Kind::scanning, {}}; }
  static PuckConnectionState reconnecting() { return {Kind::reconnecting, {}}; }
  static PuckConnectionState connecting() { return {Kind::connecting, {}}; }
  static PuckConnectionState connected() { return {Kind::connected, {}}; }
  static PuckConnectionState otaModeRequested() { return {Kind::otaModeRequested, {}}; }

  bool is(Kind k) const { return kind == k; }

  friend bool operator==(const PuckConnectionState &, const PuckConnectionState &) = default;
};

// The case name ("bluetoothUnavailable", "scanning", ...), for logs and the command line.
std::string_view name(PuckConnectionState::Kind kind);

} // namespace dialgrove
