#pragma once
// The server's half of OCP.1 framing: reading the command PDUs a controller sends and building
// the responses and property-change notifications Focusrite Control 2 answers with. The client
// half (building commands, reading responses) is the core's OCP1Codec.
//
// Pure functions. Malformed input only shortens the result: decoding stops at a bad sync byte,
// a truncated message or an impossible size, and never throws.

#include <cstdint>
#include <span>
#include <vector>

namespace dialgrove::fc2emulator::OCP1ServerCodec {

// One command PDU (message type command or commandRequired).
struct Command {
  std::uint32_t handle = 0;
  std::uint32_t target = 0;
  std::uint16_t level = 0;
  std::uint16_t index = 0;
  std::uint8_t parameterCount = 0;
  std::vector<std::uint8_t> parameters;
  // False for a command of type `command`, which asks for no response.
  bool responseRequired = true;

  friend bool operator==(const Command &, const Command &) = default;
};

// What one received unit holds: its commands in wire order, and how many messages were not
// commands (keep-alives and anything else), which a server reads past.
struct Decoded {
  std::vector<Command> commands;
  std::size_t otherMessages = 0;
  // True when the unit ended inside a message or held bytes that are not OCP.1.
  bool malformed = false;
};

Decoded decodeCommands(std::span<const std::uint8_t> bytes);

// OCA status codes the server answers with.
enum class Status : std::uint8_t {
  ok = 0,
  badFormat = 4,
  badONo = 5,
  parameterError = 6,
  notImplemented = 8,
};

// One response message holding one response PDU.
std::vector<std::uint8_t> response(std::uint32_t handle, Status status, std::uint8_t parameterCount,
                                   std::span<const std::uint8_t> parameters);

// One notification message: event `eventLevel`.`eventIndex` of `emitter`, addressed to
// `subscriber`'s method `subscriberLevel`.`subscriberIndex`, with the subscription's context and
// the event data. Parameter count 2 (context and event), as AES70 writes it.
struct NotificationFields {
  std::uint32_t subscriber = 0;
  std::uint16_t subscriberLevel = 0;
  std::uint16_t subscriberIndex = 0;
  std::vector<std::uint8_t> context;
  std::uint32_t emitter = 0;
  std::uint16_t eventLevel = 1;
  std::uint16_t eventIndex = 1;
  std::vector<std::uint8_t> eventData;
};
std::vector<std::uint8_t> notification(const NotificationFields &fields);

// Big-endian appends and a float32 in its wire form.
void appendU16(std::uint16_t value, std::vector<std::uint8_t> &to);
void appendU32(std::uint32_t value, std::vector<std::uint8_t> &to);
void appendFloat32(float value, std::vector<std::uint8_t> &to);

} // namespace dialgrove::fc2emulator::OCP1ServerCodec
