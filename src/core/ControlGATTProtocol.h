#pragma once
// The puck's control service (firmware 0.4.2 and newer): Wi-Fi credentials and firmware-update
// commands written by the host, and the Wi-Fi and update status records the puck reports, with
// the rules that turn a status into something to show.

#include "core/Expected.h"
#include "core/PuckJSON.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dialgrove {

namespace TessalumenControlUUID {
inline constexpr std::string_view service = "3D7A0001-8E2B-4F61-B9C4-17E0D5A2C6F8";
// Written by the host: PuckWiFiConfigCommand JSON.
inline constexpr std::string_view wifiConfig = "3D7A0002-8E2B-4F61-B9C4-17E0D5A2C6F8";
// Read and notified: PuckWiFiStatus JSON.
inline constexpr std::string_view wifiStatus = "3D7A0003-8E2B-4F61-B9C4-17E0D5A2C6F8";
// Written with PuckOTAConfigCommand JSON; read and notified with PuckOTAStatus JSON.
inline constexpr std::string_view otaConfig = "3D7A0004-8E2B-4F61-B9C4-17E0D5A2C6F8";
} // namespace TessalumenControlUUID

// Unlike the adoption commands these are written with "/" escaped as "\/", without a "cmd" key
// and without an overall size check.
struct PuckWiFiConfigCommand {
  struct Connect {
    std::string ssid;
    std::string password;
    friend bool operator==(const Connect &, const Connect &) = default;
  };
  struct Forget {
    friend bool operator==(const Forget &, const Forget &) = default;
  };

  std::variant<Connect, Forget> value;

  static PuckWiFiConfigCommand connect(std::string ssid, std::string password);
  static PuckWiFiConfigCommand forget();

  // The network name is trimmed and cut to 32 bytes, the password cut to 64 bytes, never trimmed.
  Expected<std::vector<std::uint8_t>, PuckJSONError> encode() const;

  // The command as the puck receives it: {"action":"forget"} or both "ssid" and "password".
  static Expected<PuckWiFiConfigCommand, PuckJSONError> decode(std::span<const std::uint8_t> data);
  static Expected<PuckWiFiConfigCommand, PuckJSONError> decode(std::string_view text) {
    return decode(PuckJSON::bytesOf(text));
  }

  friend bool operator==(const PuckWiFiConfigCommand &, const PuckWiFiConfigCommand &) = default;
};

struct PuckWiFiStatus {
  std::string state; // connected, connecting, failed have a meaning, compared ignoring case
  std::optional<std::string> ssid;
  std::optional<std::string> ip;
  std::optional<std::int64_t> rssi;
  std::optional<std::string> reason;

  bool isConnected() const;
  std::string summaryLabel() const;

  static Expected<PuckWiFiStatus, PuckJSONError> decode(std::span<const std::uint8_t> data);
  static Expected<PuckWiFiStatus, PuckJSONError> decode(std::string_view text) {
    return decode(PuckJSON::bytesOf(text));
  }
  // The record as the puck writes it (compact, keys sorted, absent keys left out).
  Expected<std::vector<std::uint8_t>, PuckJSONError> encodeJSON() const;

  friend bool operator==(const PuckWiFiStatus &, const PuckWiFiStatus &) = default;
};

// The puck's update policy. `auto` is a C++ keyword, hence `automatic`; its raw value is "auto".
enum class PuckOTAMode : std::uint8_t {
  automatic,
  notify,
};

inline constexpr std::array<PuckOTAMode, 2> allPuckOTAModes{PuckOTAMode::automatic,
                                                            PuckOTAMode::notify};

std::string_view rawValue(PuckOTAMode mode);    // "auto", "notify"
std::string_view displayName(PuckOTAMode mode); // "Automatic", "Notify Only"
// Exact, case-sensitive match of the raw value.
std::optional<PuckOTAMode> puckOTAModeFromRawValue(std::string_view rawValue);

struct PuckOTAConfigCommand {
  struct SetMode {
    PuckOTAMode mode = PuckOTAMode::notify;
    friend bool operator==(const SetMode &, const SetMode &) = default;
  };
  struct Check {
    friend bool operator==(const Check &, const Check &) = default;
  };
  struct Install {
    friend bool operator==(const Install &, const Install &) = default;
  };

  std::variant<SetMode, Check, Install> value;

  static PuckOTAConfigCommand setMode(PuckOTAMode mode);
  static PuckOTAConfigCommand check();
  static PuckOTAConfigCommand install();

  Expected<std::vector<std::uint8_t>, PuckJSONError> encode() const;

  // The command as the puck receives it: {"mode":"auto"|"notify"} or {"action":"check"|"install"}.
  static Expected<PuckOTAConfigCommand, PuckJSONError> decode(std::span<const std::uint8_t> data);
  static Expected<PuckOTAConfigCommand, PuckJSONError> decode(std::string_view text) {
    return decode(PuckJSON::bytesOf(text));
  }

  friend bool operator==(const PuckOTAConfigCommand &, const PuckOTAConfigCommand &) = default;
};

struct PuckOTAStatus {
  std::optional<std::string> current; // installed firmware version
  std::optional<std::string> latest;  // newest version known to the puck
  std::optional<std::string> mode;    // "auto" or "notify"
  std::string state; // checking, downloading, verifying, rebooting, available have a meaning
  std::optional<std::int64_t> progress; // percent
  std::optional<std::string> error;

  // "auto" in any letter case is automatic; anything else, or no mode, is notify.
  PuckOTAMode otaMode() const;
  bool isBusy() const;
  bool isUpdateAvailable() const;
  // 0...1; an absent or negative progress is 0.
  double progressFraction() const;

  static Expected<PuckOTAStatus, PuckJSONError> decode(std::span<const std::uint8_t> data);
  static Expected<PuckOTAStatus, PuckJSONError> decode(std::string_view text) {
    return decode(PuckJSON::bytesOf(text));
  }
  Expected<std::vector<std::uint8_t>, PuckJSONError> encodeJSON() const;

  friend bool operator==(const PuckOTAStatus &, const PuckOTAStatus &) = default;
};

} // namespace dialgrove
