#pragma once
// What the stand-in announces over DNS-SD, and the text the stand-in `dns-sd` tool prints for
// it in the layout of macOS's dns-sd: a browse (-B) lists the instance with " Add ", a lookup
// (-L) gives the onboarding port after "<host>.:" and the text record with securePort= and
// publicKey=.
//
// The emulator keeps the announcement in a small file beside the tool; the tool reads it while it
// runs, so the tool sees the service appear and go away as the emulator starts, is told to stop
// announcing, or quits. Pure formatting and parsing; nothing here throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::fc2emulator {

struct Announcement {
  static constexpr std::string_view serviceType = "_ocaws._tcp";
  static constexpr std::string_view domain = "local.";

  std::string instanceName = "Focusrite Control 2";
  std::string host = "localhost.";
  int onboardingPort = 0;
  int securePort = 0;
  std::vector<std::uint8_t> publicKey;

  friend bool operator==(const Announcement &, const Announcement &) = default;

  // The file form: one "key=value" line each for instance, host, port, securePort, publicKey.
  std::string fileText() const;
  // nullopt for a file that lacks an entry or holds a bad number or key.
  static std::optional<Announcement> parseFile(std::string_view text);

  // The instance name as DNS-SD writes it inside a full name: spaces as \032, dots and
  // backslashes escaped.
  std::string escapedInstanceName() const;

  // The lines of the tool's output; `timestamp` is the time column (" 5:45:01.456").
  std::string browseAddLine(std::string_view timestamp, bool added) const;
  std::string resolveLines(std::string_view timestamp) const;
};

} // namespace dialgrove::fc2emulator
