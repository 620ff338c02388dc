#pragma once
// The byte layer of OCP.1, the binary protocol of AES70 (OCA), as Focusrite Control 2's remote
// server speaks it: building command and keep-alive messages, decoding received buffers into
// responses and notifications, and reading the few AES70 data types the remote link needs.
//
// Pure functions with no state. Nothing here throws or performs I/O; malformed or truncated
// input only shortens a result (an absent value, a shorter list, fewer PDUs). All multi-byte
// integers on the wire are big-endian. Parameter blocks are InlineBytes: the blocks on this link
// are a few bytes each, and a heap allocation per decoded PDU would dominate the decoding time.

#include "core/InlineBytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace dialgrove::OCP1 {

// First byte of every OCP.1 message.
inline constexpr std::uint8_t syncByte = 0x3B;
// Protocol version written into every message we build.
inline constexpr std::uint16_t protocolVersion = 1;
// Bytes of the common message header, sync byte included.
inline constexpr std::size_t headerSize = 10;

enum class MessageType : std::uint8_t {
  command = 0,
  commandRequired = 1,
  notification = 2,
  response = 3,
  keepAlive = 4,
};

// Construction from a raw value; 5 or more gives nullopt.
std::optional<MessageType> messageType(std::uint8_t rawValue);

constexpr std::uint8_t rawValue(MessageType type) {
  return static_cast<std::uint8_t>(type);
}

struct Response {
  std::uint32_t handle = 0;        // handle of the command this answers
  std::uint8_t status = 0;         // OCA status code; 0 is success
  std::uint8_t parameterCount = 0; // as sent by the device
  InlineBytes parameters;

  friend bool operator==(const Response &, const Response &) = default;
};

struct Notification {
  std::uint32_t target = 0;  // ONo the notification is addressed to (the subscriber)
  std::uint32_t emitter = 0; // ONo of the object whose event fired
  std::uint16_t eventLevel = 0;
  std::uint16_t eventIndex = 0;
  // The event data after the event id; empty when the PDU carries no event data.
  InlineBytes parameters;

  friend bool operator==(const Notification &, const Notification &) = default;
};

// A received message of a type other than response, notification or keep-alive; one per message,
// whatever its PDU count.
struct Other {
  std::uint8_t messageType = 0;

  friend bool operator==(const Other &, const Other &) = default;
};

// A received keep-alive message (either heartbeat form); one per message.
struct KeepAlive {
  friend bool operator==(const KeepAlive &, const KeepAlive &) = default;
};

using PDU = std::variant<Response, Notification, Other, KeepAlive>;

struct BlockMember {
  std::uint32_t ono = 0;
  std::uint32_t container = 0;

  friend bool operator==(const BlockMember &, const BlockMember &) = default;
};

// Appends `value` big-endian to `to`.
void appendU16(std::uint16_t value, std::vector<std::uint8_t> &to);
void appendU32(std::uint32_t value, std::vector<std::uint8_t> &to);

// One complete message of type commandRequired holding one command PDU for method
// (`level`.`index`) of object `target`. `parameters` are already encoded. Without
// `parameterCount` the count written is 0 for no parameter bytes and 1 otherwise; callers that
// send more than one parameter pass the count.
std::vector<std::uint8_t> command(std::uint32_t handle, std::uint32_t target, std::uint16_t level,
                                  std::uint16_t index,
                                  std::span<const std::uint8_t> parameters = {},
                                  std::optional<std::uint8_t> parameterCount = std::nullopt);

// The 12-byte keep-alive message with a heartbeat time in seconds.
std::vector<std::uint8_t> keepAlive(std::uint16_t seconds);

// An OcaString: the UInt16 byte length of `bytes`, then the bytes. Text longer than 65,535 bytes
// is cut at the last whole UTF-8 character that fits, so the string stays valid text and its
// length always matches its bytes.
std::vector<std::uint8_t> ocaString(std::span<const std::uint8_t> bytes);

// Every PDU of every whole message in `bytes`, in wire order. Decoding stops at a bad sync byte
// or a message that is truncated or whose size is impossible; a malformed PDU drops the rest of
// its own message only. One pass; only parameter bytes are copied.
std::vector<PDU> decode(std::span<const std::uint8_t> bytes);

// How many leading bytes of `bytes` are the whole messages `decode` reads; what follows is a
// message cut short or bytes that are no message.
std::size_t wholeMessagesLength(std::span<const std::uint8_t> bytes);

// The OcaString at the start of `bytes`, decoded as UTF-8 with invalid sequences replaced by
// U+FFFD; nullopt when the length or the bytes it announces are missing.
std::optional<std::string> readString(std::span<const std::uint8_t> bytes);

// The big-endian IEEE 754 single at `offset`; nullopt when fewer than 4 bytes lie there.
std::optional<float> readFloat32(std::span<const std::uint8_t> bytes, std::size_t offset);

// The ONos of an OcaList of OcaObjectIdentification at the start of `bytes` (the result of a
// block's GetMembers). The walk ends at the first item that does not fit.
std::vector<std::uint32_t> parseMemberList(std::span<const std::uint8_t> bytes);

// The (ONo, container ONo) pairs of an OcaList of OcaBlockMember (the result of
// GetMembersRecursive). The walk ends at the first item that does not fit.
std::vector<BlockMember> parseBlockMembers(std::span<const std::uint8_t> bytes);

} // namespace dialgrove::OCP1
