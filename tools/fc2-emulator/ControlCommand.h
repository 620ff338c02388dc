#pragma once
// The stand-in's script language: one command per line, read from standard input and from the
// control socket alike. `parse` turns a line into a command or a one-line error text; it does
// not act. The commands (README.md lists them with examples):
//
//   gain TARGET DB        mute TARGET on|off     dim on|off         name ONO TEXT
//   rename INPUT_ID TEXT  approve KEY            revoke KEY         onboarding STATE
//   drop                  stall on|off           corrupt            split BYTES
//   announce on|off       pairing approve        pairing deny [WORD]
//   settings replace|inplace|remove              status             quit
//
// TARGET is an object number or playback, analogue1, analogue2; KEY is 64 hexadecimal digits.

#include "core/Expected.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::fc2emulator {

struct ControlCommand {
  enum class Kind {
    gain,
    mute,
    dim,
    name,
    rename,
    approve,
    revoke,
    onboarding,
    drop,
    stall,
    corrupt,
    split,
    announce,
    pairing,
    settings,
    status,
    quit,
  };

  Kind kind = Kind::status;
  std::string target;            // gain, mute, name: the object; rename: the input id
  std::string text;              // name, rename: the new text; onboarding: the state
  float decibels = 0.0f;         // gain
  bool on = false;               // mute, dim, stall, announce
  std::size_t count = 0;         // split
  std::vector<std::uint8_t> key; // approve, revoke: 32 bytes

  // The command a line holds, or a one-line error text. Callers skip blank lines themselves.
  static Expected<ControlCommand, std::string> parse(std::string_view line);
};

} // namespace dialgrove::fc2emulator
