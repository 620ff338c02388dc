#include "core/OCP1Codec.h"

#include "core/UTF8Text.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

namespace dialgrove::OCP1 {

namespace {

// Callers check the bounds before every read; these only assemble big-endian values.
inline std::uint16_t u16At(const std::uint8_t *p) {
  return static_cast<std::uint16_t>((static_cast<unsigned>(p[0]) << 8) | p[1]);
}

inline std::uint32_t u32At(const std::uint8_t *p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

constexpr std::size_t commandHeaderSize = 17;
constexpr std::size_t responseHeaderSize = 10;
// Size, target, method id, parameter count and context length, then emitter and event id.
constexpr std::size_t notificationFixedSize = 23;

// The length of the whole message at `m`, sync byte included, when its framing holds within
// `available` bytes; 0 at a bad sync byte or a message that is truncated or whose size is
// impossible. The protocol version is not checked: later versions keep this framing.
std::size_t wholeMessageLengthAt(const std::uint8_t *m, std::size_t available) {
  if (available < headerSize || m[0] != syncByte) {
    return 0;
  }
  const std::uint32_t size = u32At(m + 3);
  if (size < headerSize - 1 || size > available - 1) {
    return 0;
  }
  return 1 + static_cast<std::size_t>(size);
}

// Reads `count` response PDUs of the message [p, end); a PDU that breaks the framing drops itself
// and the rest of the message.
void readResponses(const std::uint8_t *p, const std::uint8_t *end, std::uint16_t count,
                   std::vector<PDU> &out) {
  for (std::uint16_t i = 0; i < count; ++i) {
    const auto room = static_cast<std::size_t>(end - p);
    if (room < responseHeaderSize)
      return;
    const std::uint32_t size = u32At(p);
    if (size < responseHeaderSize || size > room)
      return;
    // Built in place, sparing a move per PDU.
    auto &r = std::get<Response>(out.emplace_back(std::in_place_type<Response>));
    r.handle = u32At(p + 4);
    r.status = p[8];
    r.parameterCount = p[9];
    r.parameters.assign(p + responseHeaderSize, size - responseHeaderSize);
    p += size;
  }
}

void readNotifications(const std::uint8_t *p, const std::uint8_t *end, std::uint16_t count,
                       std::vector<PDU> &out) {
  for (std::uint16_t i = 0; i < count; ++i) {
    const auto room = static_cast<std::size_t>(end - p);
    if (room < notificationFixedSize)
      return;
    const std::uint32_t size = u32At(p);
    if (size < notificationFixedSize || size > room)
      return;
    const std::size_t contextLength = u16At(p + 13);
    // The emitter and event id follow the context; they must lie inside this PDU, or they would
    // be read from whatever follows it.
    if (notificationFixedSize + contextLength > size)
      return;
    const std::uint8_t *event = p + 15 + contextLength;
    auto &n = std::get<Notification>(out.emplace_back(std::in_place_type<Notification>));
    n.target = u32At(p + 4);
    n.emitter = u32At(event);
    n.eventLevel = u16At(event + 4);
    n.eventIndex = u16At(event + 6);
    // A parameter count of 1 means the event alone, without event data.
    if (p[12] >= 2)
      n.parameters.assign(event + 8, static_cast<std::size_t>(p + size - (event + 8)));
    p += size;
  }
}

template <std::size_t TrailingBytes, class Emit>
void walkObjectIdentifications(std::span<const std::uint8_t> bytes, Emit emit) {
  if (bytes.size() < 2)
    return;
  const std::uint8_t *data = bytes.data();
  const std::size_t size = bytes.size();
  const std::uint16_t count = u16At(data);
  std::size_t item = 2;
  for (std::uint16_t i = 0; i < count; ++i) {
    // ONo and the class id's field count.
    if (size - item < 6)
      return;
    const std::size_t fields = u16At(data + item + 4);
    // Class id fields, class version, then whatever the item type adds.
    const std::size_t itemSize = 6 + 2 * fields + 2 + TrailingBytes;
    if (size - item < itemSize)
      return;
    emit(data + item, data + item + 8 + 2 * fields);
    item += itemSize;
  }
}

} // namespace

std::optional<MessageType> messageType(std::uint8_t rawValue) {
  if (rawValue > static_cast<std::uint8_t>(MessageType::keepAlive))
    return std::nullopt;
  return static_cast<MessageType>(rawValue);
}

void appendU16(std::uint16_t value, std::vector<std::uint8_t> &to) {
  to.push_back(static_cast<std::uint8_t>(value >> 8));
  to.push_back(static_cast<std::uint8_t>(value));
}

void appendU32(std::uint32_t value, std::vector<std::uint8_t> &to) {
  to.push_back(static_cast<std::uint8_t>(value >> 24));
  to.push_back(static_cast<std::uint8_t>(value >> 16));
  to.push_back(static_cast<std::uint8_t>(value >> 8));
  to.push_back(static_cast<std::uint8_t>(value));
}

std::vector<std::uint8_t> command(std::uint32_t handle, std::uint32_t target, std::uint16_t level,
                                  std::uint16_t index, std::span<const std::uint8_t> parameters,
                                  std::optional<std::uint8_t> parameterCount) {
  // Parameter blocks in use are a few dozen bytes; both sizes must fit their UInt32 fields.
  assert(parameters.size() <=
         std::numeric_limits<std::uint32_t>::max() - commandHeaderSize - (headerSize - 1));
  const auto pduSize = static_cast<std::uint32_t>(commandHeaderSize + parameters.size());
  const std::uint8_t count = parameterCount.value_or(parameters.empty() ? 0 : 1);

  // Written in place: commands go out on every poll.
  std::vector<std::uint8_t> out(headerSize + pduSize);
  std::uint8_t *p = out.data();
  const auto put16 = [&p](std::uint16_t v) {
    *p++ = static_cast<std::uint8_t>(v >> 8);
    *p++ = static_cast<std::uint8_t>(v);
  };
  const auto put32 = [&p](std::uint32_t v) {
    *p++ = static_cast<std::uint8_t>(v >> 24);
    *p++ = static_cast<std::uint8_t>(v >> 16);
    *p++ = static_cast<std::uint8_t>(v >> 8);
    *p++ = static_cast<std::uint8_t>(v);
  };
  *p++ = syncByte;
  put16(protocolVersion);
  put32(pduSize + static_cast<std::uint32_t>(headerSize - 1));
  *p++ = rawValue(MessageType::commandRequired);
  put16(1);
  put32(pduSize);
  put32(handle);
  put32(target);
  put16(level);
  put16(index);
  *p++ = count;
  if (!parameters.empty())
    std::memcpy(p, parameters.data(), parameters.size());
  return out;
}

std::vector<std::uint8_t> keepAlive(std::uint16_t seconds) {
  std::vector<std::uint8_t> out;
  out.reserve(headerSize + 2);
  out.push_back(syncByte);
  appendU16(protocolVersion, out);
  appendU32(static_cast<std::uint32_t>(headerSize - 1 + 2), out);
  out.push_back(rawValue(MessageType::keepAlive));
  appendU16(1, out);
  appendU16(seconds, out);
  return out;
}

std::vector<std::uint8_t> ocaString(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t maxLength = std::numeric_limits<std::uint16_t>::max();
  const std::size_t length = UTF8Text::wholeScalarPrefixLength(
      std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), maxLength);
  std::vector<std::uint8_t> out;
  out.reserve(2 + length);
  appendU16(static_cast<std::uint16_t>(length), out);
  out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
  return out;
}

namespace {

// The PDUs `decode` can read from the whole messages at `data`: what each message announces, but
// no more than fit in it, so a message claiming thousands in a few bytes reserves nothing extra.
// One pass over the message headers only.
std::size_t pduBound(const std::uint8_t *data, std::size_t len) {
  std::size_t total = 0;
  std::size_t pos = 0;
  while (const std::size_t length = wholeMessageLengthAt(data + pos, len - pos)) {
    const std::uint8_t *m = data + pos;
    const std::size_t announced = u16At(m + 8);
    const std::size_t body = length - headerSize;
    switch (m[7]) {
    case rawValue(MessageType::response):
      total += std::min(announced, body / responseHeaderSize);
      break;
    case rawValue(MessageType::notification):
      total += std::min(announced, body / notificationFixedSize);
      break;
    default:
      total += 1;
      break;
    }
    pos += length;
  }
  return total;
}

} // namespace

std::vector<PDU> decode(std::span<const std::uint8_t> bytes) {
  std::vector<PDU> out;
  const std::uint8_t *data = bytes.data();
  const std::size_t len = bytes.size();
  // Room for exactly what the messages can hold: no regrowth, and no guess from the byte count
  // that a large buffer would pay for in untouched memory.
  out.reserve(pduBound(data, len));
  std::size_t pos = 0;
  while (const std::size_t length = wholeMessageLengthAt(data + pos, len - pos)) {
    const std::uint8_t *m = data + pos;
    const std::uint8_t type = m[7];
    const std::uint16_t pduCount = u16At(m + 8);
    const std::uint8_t *end = m + length;
    switch (type) {
    case rawValue(MessageType::keepAlive):
      // Either heartbeat form (UInt16 seconds or UInt32 milliseconds); the value is not needed.
      out.emplace_back(KeepAlive{});
      break;
    case rawValue(MessageType::response):
      readResponses(m + headerSize, end, pduCount, out);
      break;
    case rawValue(MessageType::notification):
      readNotifications(m + headerSize, end, pduCount, out);
      break;
    default:
      out.emplace_back(Other{type});
      break;
    }
    pos += length;
  }
  return out;
}

std::size_t wholeMessagesLength(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  while (const std::size_t length = wholeMessageLengthAt(bytes.data() + pos, bytes.size() - pos)) {
    pos += length;
  }
  return pos;
}

std::optional<std::string> readString(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2)
    return std::nullopt;
  const std::size_t length = u16At(bytes.data());
  if (length > bytes.size() - 2)
    return std::nullopt;
  return UTF8Text::decodeLossy(bytes.subspan(2, length));
}

std::optional<float> readFloat32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4)
    return std::nullopt;
  const std::uint32_t bits = u32At(bytes.data() + offset);
  float value;
  static_assert(sizeof value == sizeof bits);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::vector<std::uint32_t> parseMemberList(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> out;
  walkObjectIdentifications<0>(bytes, [&out](const std::uint8_t *item, const std::uint8_t *) {
    out.push_back(u32At(item));
  });
  return out;
}

std::vector<BlockMember> parseBlockMembers(std::span<const std::uint8_t> bytes) {
  std::vector<BlockMember> out;
  walkObjectIdentifications<4>(bytes, [&out](const std::uint8_t *item, const std::uint8_t *rest) {
    out.push_back(BlockMember{u32At(item), u32At(rest)});
  });
  return out;
}

} // namespace dialgrove::OCP1
