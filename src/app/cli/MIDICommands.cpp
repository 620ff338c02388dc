// dialgrove midi ...: decode the knob's BLE-MIDI packets and build the host's packets to it.

#include "app/cli/Arguments.h"
#include "app/cli/Cli.h"
#include "app/cli/MIDIMessageJSON.h"
#include "core/BLEMIDIDecoder.h"
#include "core/BLEMIDIHostEncoder.h"
#include "core/Hex.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::cli {

namespace {

namespace enc = BLEMIDIHostEncoder;

// Converts between BLE-MIDI packets in hex and readable values, in both directions. Decoding feeds
// the arguments in order through one decoder and prints a JSON line for each. Each encode command
// takes its arguments as text, turns them into bytes with the helpers below, and passes them to a
// packet builder whose result is printed as hex. The helpers end the command through fail on bad
// input, so a packet is printed only when all its arguments were accepted.
std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The limit of 255 is enforced during parsing, so the narrowing cast loses nothing. `label` names
// the argument in the error text.
std::uint8_t byteArgument(const std::string &command, const char *label, const std::string &text) {
  std::string error;
  const auto value = numberArgument(label, text, 255, error);
  if (!value)
    fail(command, error);
  return static_cast<std::uint8_t>(*value);
}

// A KIND or STATE given as a raw number rather than by name.
std::optional<std::uint8_t> rawByte(std::string_view text) {
  // Gives nullopt for text that is no number or is above 255, leaving the caller to word an error
  // that also lists the accepted names.
  if (const auto value = parseNumber(text, 255))
    return static_cast<std::uint8_t>(*value);
  return std::nullopt;
}

void printPacket(const std::vector<std::uint8_t> &packet) {
  std::printf("%s\n", hex(packet).c_str());
}

void runDecode(const std::vector<std::string> &packets) {
  // One decoder serves all the packets, so a SysEx begun in one argument can finish in a later
  // one. Creating it inside the loop would break that.
  BLEMIDIDecoder decoder;
  std::vector<MIDIMessage> messages;
  for (std::size_t n = 0; n < packets.size(); ++n) {
    const auto bytes = parseHexArgument(packets[n]);
    // Packets are parsed one at a time, so the lines of those before a bad one have already been
    // printed when the command stops.
    if (!bytes) {
      const char *error = bytes.error().kind == HexArgumentError::Kind::notHexDigit
                              ? "is not hex"
                              : "has an odd number of hex digits";
      // The decoder's SysEx state depends on every packet before, so later ones are not decoded.
      std::fflush(stdout);
      // Arguments are counted from one for the user: a fault in packets[1] is reported as argument
      // 2.
      fail("midi decode", "argument " + std::to_string(n + 1) + " " + inQuotes(packets[n]) + " " +
                              error + "; it and the arguments after it were not decoded");
    }
    // The vector is reused, and emptied so that a line does not repeat the messages of earlier
    // packets.
    messages.clear();
    decoder.decode(*bytes, messages);
    nlohmann::ordered_json line;
    // Created up front so that a packet that completes no message, such as the first part of a
    // long SysEx, prints [] and not a missing key.
    line["messages"] = nlohmann::ordered_json::array();
    for (const MIDIMessage &m : messages)
      line["messages"].push_back(midiMessageJSON(m));
    // Read after the packet is decoded: true means a SysEx is still open and the next argument may
    // continue it.
    line["inSysEx"] = decoder.isInSysEx();
    std::printf("%s\n", line.dump().c_str());
  }
}

// Tries the names first, then a number, so kinds without a name can still be sent: "200" gives
// 200, while "256" matches neither and fails. The function has no return after fail, which
// therefore must not come back.
std::uint8_t labelKindArgument(const std::string &text) {
  if (const auto kind = enc::labelKindNamed(text))
    return enc::rawValue(*kind);
  if (const auto raw = rawByte(text))
    return *raw;
  fail("midi encode label",
       "KIND must be volumeStrip, analogueInput or a number from 0 to 255, not " + inQuotes(text));
}

// Resolves names before numbers, as labelKindArgument does, so a state this program has no name
// for can be sent to the knob as a raw byte.
std::uint8_t hostStatusStateArgument(const std::string &text) {
  if (const auto state = enc::hostStatusStateNamed(text))
    return enc::rawValue(*state);
  if (const auto raw = rawByte(text))
    return *raw;
  fail("midi encode host-status", "STATE must be starting, fc2NotRunning, noInterface, "
                                  "fc2ApprovalNeeded, ready or a number from 0 to 255, not " +
                                      inQuotes(text));
}

// Arguments of the encode commands, kept alive for CLI11's callbacks.
struct EncodeArguments {
  // Everything is kept as text, so the range checks and error wording stay with the helpers here
  // and not with CLI11. One struct serves all the encode commands.
  std::string channel, cc, value;
  std::string kind, index, name;
  std::string state, flags;
  // Kept apart from the cc channel because the numbering differs: this one counts inputs from
  // zero, the other counts MIDI channels from one.
  std::string meterChannel, level, peak, meterFlags;
};

} // namespace

void registerMIDICommands(CLI::App &app) {
  CLI::App &midi = group(app, "midi", "BLE-MIDI packets of the Zerin TX: decode and build them");

  // Shared with the callback, which runs during parsing, when this function's own variables are
  // gone.
  auto packets = std::make_shared<std::vector<std::string>>();
  CLI::App *decode = midi.add_subcommand(
      "decode",
      "Decode BLE-MIDI packets given in hex (white space, colons and letter case ignored), "
      "one packet per argument, through one decoder so that a SysEx may span arguments. "
      "Prints one JSON line per packet. At the first argument that is not hex, or has an "
      "odd number of digits, it stops with an error: that argument and the ones after "
      "it are not decoded, and the exit status is 1.");
  decode->add_option("HEX", *packets, "One BLE-MIDI packet in hex, e.g. \"80 80 b0 07 64\"")
      ->required();
  decode->callback([packets] { runDecode(*packets); });

  CLI::App *encode =
      midi.add_subcommand("encode", "Build a host-to-knob packet, printed as lower-case hex. "
                                    "Numbers are decimal or 0x-prefixed hex.");
  // Makes a bare "midi encode" a usage error; without it the command would succeed and print
  // nothing.
  encode->require_subcommand(1);
  auto args = std::make_shared<EncodeArguments>();

  CLI::App *cc = encode->add_subcommand("cc", "Control Change packet");
  cc->add_option("CHANNEL", args->channel, "One-based MIDI channel, 0..255 (0 reads as 1)")
      ->required();
  cc->add_option("CC", args->cc, "Control number, 0..255 (masked to 7 bits)")->required();
  cc->add_option("VALUE", args->value, "Value, 0..255 (masked to 7 bits)")->required();
  // Arguments are checked in command-line order, so the first bad one is the one reported. The
  // full byte range is let through here and the 7-bit masking is left to the packet builder: a
  // value of 200 goes out as 72 (200 - 128).
  cc->callback([args] {
    const std::string command = "midi encode cc";
    const std::uint8_t channel = byteArgument(command, "CHANNEL", args->channel);
    const std::uint8_t number = byteArgument(command, "CC", args->cc);
    const std::uint8_t value = byteArgument(command, "VALUE", args->value);
    printPacket(enc::controlChangePacket(channel, number, value));
  });

  CLI::App *label = encode->add_subcommand("label", "Set-label SysEx packet");
  label->add_option("KIND", args->kind, "volumeStrip, analogueInput or a raw number 0..255")
      ->required();
  label->add_option("INDEX", args->index, "Label slot, 0..255")->required();
  label->add_option("NAME", args->name, "Label text (at most 16 characters are sent)")->required();
  // The name is passed on whole, with no check here; holding it to 16 characters is left to
  // setLabelPacket.
  label->callback([args] {
    const std::uint8_t kind = labelKindArgument(args->kind);
    const std::uint8_t index = byteArgument("midi encode label", "INDEX", args->index);
    printPacket(enc::setLabelPacket(kind, index, args->name));
  });

  CLI::App *hostStatus = encode->add_subcommand("host-status", "Host-status SysEx packet");
  hostStatus
      ->add_option("STATE", args->state,
                   "starting, fc2NotRunning, noInterface, fc2ApprovalNeeded, ready or a raw "
                   "number 0..255")
      ->required();
  hostStatus->add_option("FLAGS", args->flags, "Flags, 0..255 (1: remote link synced)")->required();
  // The state accepts a name or a number, but the flags only a number: 1 reports the remote link
  // as synced, 0 does not.
  hostStatus->callback([args] {
    const std::uint8_t state = hostStatusStateArgument(args->state);
    const std::uint8_t flags = byteArgument("midi encode host-status", "FLAGS", args->flags);
    printPacket(enc::encodeHostStatus(state, flags));
  });

  CLI::App *meter = encode->add_subcommand("meter", "Input-meter SysEx packet");
  meter->add_option("CHANNEL", args->meterChannel, "Zero-based input index, 0..255")->required();
  meter->add_option("LEVEL", args->level, "Level, 0..255 (clamped to 127)")->required();
  meter->add_option("PEAK", args->peak, "Peak, 0..255 (clamped to 127)")->required();
  meter->add_option("FLAGS", args->meterFlags, "Flags, 0..255 (1: clipped)")->required();
  // Levels above 127 are clamped by the encoder, not masked as in cc: 200 is sent as 127, so a
  // loud input cannot wrap round to a low reading.
  meter->callback([args] {
    const std::string command = "midi encode meter";
    const std::uint8_t channel = byteArgument(command, "CHANNEL", args->meterChannel);
    const std::uint8_t level = byteArgument(command, "LEVEL", args->level);
    const std::uint8_t peak = byteArgument(command, "PEAK", args->peak);
    const std::uint8_t flags = byteArgument(command, "FLAGS", args->meterFlags);
    printPacket(enc::encodeInputMeter(channel, level, peak, flags));
  });
}

} // namespace dialgrove::cli
