/*
 * Turns received OCP.1 bytes into command structs and builds the response and notification
 * messages that go back. decodeCommands walks the messages of one unit and, inside a command
 * message, its PDUs, checking each length against the bytes left before reading the fields. Both
 * builders work out the PDU size first, because appendHeader writes it ahead of the body. No state
 * is kept between calls, so a message split over two units is not joined up here.
 */
#include "tools/fc2-emulator/OCP1ServerCodec.h"

#include "core/OCP1Codec.h"

#include <bit>
#include <cstring>

namespace dialgrove::fc2emulator::OCP1ServerCodec {

namespace {

std::uint16_t u16At(const std::uint8_t *p) {
  return static_cast<std::uint16_t>((static_cast<unsigned>(p[0]) << 8) | p[1]);
}

std::uint32_t u32At(const std::uint8_t *p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Size 4, handle 4, target 4, method level 2 and index 2, parameter count 1; the parameters start
// at byte 17.
constexpr std::size_t commandHeaderSize = 17;
// Size 4, handle 4, status 1, parameter count 1.
constexpr std::size_t responseHeaderSize = 10;

// Writes the common header of a message whose PDUs take `pduBytes`.
void appendHeader(OCP1::MessageType type, std::uint16_t pduCount, std::size_t pduBytes,
                  std::vector<std::uint8_t> &to) {
  to.push_back(OCP1::syncByte);
  appendU16(OCP1::protocolVersion, to);
  // The size field leaves out the sync byte, hence the minus 1: a 22-byte PDU behind the 10-byte
  // header gives 31.
  appendU32(static_cast<std::uint32_t>(OCP1::headerSize - 1 + pduBytes), to);
  to.push_back(OCP1::rawValue(type));
  appendU16(pduCount, to);
}

} // namespace

void appendU16(std::uint16_t value, std::vector<std::uint8_t> &to) {
  OCP1::appendU16(value, to);
}

void appendU32(std::uint32_t value, std::vector<std::uint8_t> &to) {
  OCP1::appendU32(value, to);
}

void appendFloat32(float value, std::vector<std::uint8_t> &to) {
  appendU32(std::bit_cast<std::uint32_t>(value), to);
}

Decoded decodeCommands(std::span<const std::uint8_t> bytes) {
  Decoded out;
  const std::uint8_t *p = bytes.data();
  const std::uint8_t *end = p + bytes.size();
  while (p != end) {
    const auto room = static_cast<std::size_t>(end - p);
    // Too few bytes for a header, or a wrong first byte, ends the walk; commands already decoded
    // stay in the result.
    if (room < OCP1::headerSize || p[0] != OCP1::syncByte) {
      out.malformed = true;
      return out;
    }
    // Adds back the sync byte. Widening before the addition keeps a field of 0xFFFFFFFF from
    // wrapping to 0 where size_t has 64 bits.
    const std::size_t messageSize = std::size_t{u32At(p + 3)} + 1;
    if (messageSize < OCP1::headerSize || messageSize > room) {
      out.malformed = true;
      return out;
    }
    const std::uint8_t type = p[7];
    const std::uint16_t count = u16At(p + 8);
    const std::uint8_t *pdu = p + OCP1::headerSize;
    const std::uint8_t *messageEnd = p + messageSize;
    // Moved on before the PDUs are read, so a skipped message and a bad PDU both resume at the
    // next message.
    p = messageEnd;
    if (type != OCP1::rawValue(OCP1::MessageType::command) &&
        type != OCP1::rawValue(OCP1::MessageType::commandRequired)) {
      ++out.otherMessages;
      continue;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
      const auto left = static_cast<std::size_t>(messageEnd - pdu);
      if (left < commandHeaderSize) {
        out.malformed = true;
        break;
      }
      const std::uint32_t size = u32At(pdu);
      // The size counts the PDU's own header. Below 17 the parameter range would run backwards;
      // above `left` it would reach past this message.
      if (size < commandHeaderSize || size > left) {
        out.malformed = true;
        break;
      }
      Command &command = out.commands.emplace_back();
      command.handle = u32At(pdu + 4);
      command.target = u32At(pdu + 8);
      command.level = u16At(pdu + 12);
      command.index = u16At(pdu + 14);
      command.parameterCount = pdu[16];
      command.parameters.assign(pdu + commandHeaderSize, pdu + size);
      command.responseRequired = type == OCP1::rawValue(OCP1::MessageType::commandRequired);
      pdu += size;
    }
  }
  return out;
}

std::vector<std::uint8_t> response(std::uint32_t handle, Status status, std::uint8_t parameterCount,
                                   std::span<const std::uint8_t> parameters) {
  const std::size_t pduSize = responseHeaderSize + parameters.size();
  std::vector<std::uint8_t> out;
  out.reserve(OCP1::headerSize + pduSize);
  appendHeader(OCP1::MessageType::response, 1, pduSize, out);
  appendU32(static_cast<std::uint32_t>(pduSize), out);
  appendU32(handle, out);
  out.push_back(static_cast<std::uint8_t>(status));
  out.push_back(parameterCount);
  out.insert(out.end(), parameters.begin(), parameters.end());
  return out;
}

std::vector<std::uint8_t> notification(const NotificationFields &fields) {
  // Size, target, method id, parameter count, context length and context, emitter, event id.
  const std::size_t pduSize =
      4 + 4 + 4 + 1 + 2 + fields.context.size() + 4 + 4 + fields.eventData.size();
  // With an empty context and a gain's 9 bytes of event data, pduSize is 23 + 9 = 32.
  std::vector<std::uint8_t> out;
  out.reserve(OCP1::headerSize + pduSize);
  appendHeader(OCP1::MessageType::notification, 1, pduSize, out);
  appendU32(static_cast<std::uint32_t>(pduSize), out);
  appendU32(fields.subscriber, out);
  appendU16(fields.subscriberLevel, out);
  appendU16(fields.subscriberIndex, out);
  out.push_back(2);
  appendU16(static_cast<std::uint16_t>(fields.context.size()), out);
  out.insert(out.end(), fields.context.begin(), fields.context.end());
  appendU32(fields.emitter, out);
  appendU16(fields.eventLevel, out);
  appendU16(fields.eventIndex, out);
  out.insert(out.end(), fields.eventData.begin(), fields.eventData.end());
  return out;
}

} // namespace dialgrove::fc2emulator::OCP1ServerCodec
