/*
 * Builds big-endian byte vectors from the inside out: parameter encoders feed a PDU builder, and
 * message() wraps the PDUs in a header. response() and notification() do both steps for the common
 * case of one PDU. commands() goes the other way, splitting a message the client sent into Command
 * values with bounds checks that readU16 and readU32 leave to it.
 */
#pragma once
// OCP.1 messages as Focusrite Control 2 sends them (responses, notifications), built by hand for
// tests so that the client's decoding is checked against the wire layout, not against itself.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace dialgrove::testing {

using Bytes = std::vector<std::uint8_t>;

inline void putU16(Bytes &out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void putU32(Bytes &out, std::uint32_t v) {
  putU16(out, static_cast<std::uint16_t>(v >> 16));
  putU16(out, static_cast<std::uint16_t>(v));
}

// One message of `type` (2 notification, 3 response) holding the given PDUs.
inline Bytes message(std::uint8_t type, const std::vector<Bytes> &pdus) {
  Bytes body;
  for (const Bytes &pdu : pdus) {
    body.insert(body.end(), pdu.begin(), pdu.end());
  }
  Bytes out{0x3B, 0x00, 0x01};
  // The size counts everything after the first byte: 2 version bytes, 4 for the size itself, 1
  // type, 2 PDU count, then the body. A lone 10-byte PDU gives 19, in a message of 20 bytes.
  putU32(out, static_cast<std::uint32_t>(9 + body.size()));
  out.push_back(type);
  putU16(out, static_cast<std::uint16_t>(pdus.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes responsePDU(std::uint32_t handle, std::uint8_t status,
                         std::span<const std::uint8_t> parameters,
                         std::uint8_t parameterCount = 1) {
  Bytes pdu;
  // The PDU size includes its own four bytes: 4 size, 4 handle, 1 status, 1 count.
  putU32(pdu, static_cast<std::uint32_t>(10 + parameters.size()));
  putU32(pdu, handle);
  pdu.push_back(status);
  // Without parameter bytes the count is forced to 0, whatever the caller passed.
  pdu.push_back(parameters.empty() ? 0 : parameterCount);
  pdu.insert(pdu.end(), parameters.begin(), parameters.end());
  return pdu;
}

inline Bytes response(std::uint32_t handle, std::uint8_t status = 0, const Bytes &parameters = {}) {
  return message(3, {responsePDU(handle, status, parameters)});
}

// A property-changed notification (event 1.1 unless given) from `emitter` to subscriber 1055.
inline Bytes notificationPDU(std::uint32_t emitter, const Bytes &eventData,
                             std::uint16_t eventLevel = 1, std::uint16_t eventIndex = 1,
                             std::uint8_t parameterCount = 2) {
  Bytes pdu;
  // 23 is the fixed part written below, size field included: 4 + 4 + 2 + 2 + 1 + 2 + 4 + 2 + 2.
  putU32(pdu, static_cast<std::uint32_t>(23 + eventData.size()));
  putU32(pdu, 1055);
  putU16(pdu, 1);
  putU16(pdu, 1);
  pdu.push_back(parameterCount);
  putU16(pdu, 0);
  putU32(pdu, emitter);
  putU16(pdu, eventLevel);
  putU16(pdu, eventIndex);
  pdu.insert(pdu.end(), eventData.begin(), eventData.end());
  return pdu;
}

inline Bytes notification(std::uint32_t emitter, const Bytes &eventData) {
  return message(2, {notificationPDU(emitter, eventData)});
}

// An OcaString.
inline Bytes ocaString(std::string_view text) {
  Bytes out;
  // The prefix counts bytes, with no terminator after the text: "Hi" becomes 00 02 48 69.
  putU16(out, static_cast<std::uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

inline Bytes float32(float value) {
  std::uint32_t bits = 0;
  static_assert(sizeof bits == sizeof value);
  // Copies the bit pattern without converting the value, so 1.0f goes out as 3F 80 00 00.
  std::memcpy(&bits, &value, sizeof bits);
  Bytes out;
  putU32(out, bits);
  return out;
}

// A command message as the client sends it, read back: handle, target, method, parameters.
struct Command {
  std::uint32_t handle = 0;
  std::uint32_t target = 0;
  std::uint16_t level = 0;
  std::uint16_t index = 0;
  std::uint8_t parameterCount = 0;
  Bytes parameters;
};

// The caller must make sure that four bytes exist from `at`. The casts come before the shifts
// because a byte promotes to signed int, which a shift by 24 could overflow.
inline std::uint32_t readU32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
inline std::uint16_t readU16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// The commands of one message (type 1); empty when it is anything else.
inline std::vector<Command> commands(std::span<const std::uint8_t> m) {
  std::vector<Command> out;
  if (m.size() < 10 || m[0] != 0x3B || m[7] != 1) {
    return out;
  }
  std::size_t at = 10;
  for (std::uint16_t i = 0, n = readU16(m, 8); i < n && at + 17 <= m.size(); ++i) {
    const std::uint32_t size = readU32(m, at);
    // A size below the 17 fixed bytes would make the parameter range run backwards, and one past
    // the end would read outside the message. Either ends the parse, keeping the commands already
    // read.
    if (size < 17 || at + size > m.size()) {
      break;
    }
    Command c;
    c.handle = readU32(m, at + 4);
    c.target = readU32(m, at + 8);
    c.level = readU16(m, at + 12);
    c.index = readU16(m, at + 14);
    c.parameterCount = m[at + 16];
    // The size counts from the start of the PDU, so a size of 19 leaves two parameter bytes.
    c.parameters.assign(m.begin() + static_cast<long>(at + 17),
                        m.begin() + static_cast<long>(at + size));
    out.push_back(std::move(c));
    at += size;
  }
  return out;
}

} // namespace dialgrove::testing
