// Received OCP.1 bytes through the decoder and the AES70 type readers. Besides staying inside the
// buffer (ASan), the decoded PDUs must account for no more bytes than were given, and re-encoding
// a decoded response or notification and decoding it again must give the same PDU.

#include "core/OCP1Codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>
#include <vector>

using namespace dialgrove;

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

std::vector<std::uint8_t> frame(std::uint8_t type, const std::vector<std::uint8_t> &pdu) {
  std::vector<std::uint8_t> out{OCP1::syncByte};
  OCP1::appendU16(1, out);
  OCP1::appendU32(static_cast<std::uint32_t>(9 + pdu.size()), out);
  out.push_back(type);
  OCP1::appendU16(1, out);
  out.insert(out.end(), pdu.begin(), pdu.end());
  return out;
}

std::vector<std::uint8_t> encode(const OCP1::Response &r) {
  std::vector<std::uint8_t> pdu;
  OCP1::appendU32(static_cast<std::uint32_t>(10 + r.parameters.size()), pdu);
  OCP1::appendU32(r.handle, pdu);
  pdu.push_back(r.status);
  pdu.push_back(r.parameterCount);
  pdu.insert(pdu.end(), r.parameters.begin(), r.parameters.end());
  return frame(3, pdu);
}

std::vector<std::uint8_t> encode(const OCP1::Notification &n) {
  std::vector<std::uint8_t> pdu;
  OCP1::appendU32(static_cast<std::uint32_t>(23 + n.parameters.size()), pdu);
  OCP1::appendU32(n.target, pdu);
  OCP1::appendU32(0x00010001, pdu);
  pdu.push_back(n.parameters.empty() ? 1 : 2);
  OCP1::appendU16(0, pdu);
  OCP1::appendU32(n.emitter, pdu);
  OCP1::appendU16(n.eventLevel, pdu);
  OCP1::appendU16(n.eventIndex, pdu);
  pdu.insert(pdu.end(), n.parameters.begin(), n.parameters.end());
  return frame(2, pdu);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  const std::vector<OCP1::PDU> pdus = OCP1::decode(bytes);
  // Every PDU costs at least its message header or PDU header on the wire.
  std::size_t accounted = 0;
  for (const OCP1::PDU &pdu : pdus) {
    if (const auto *r = std::get_if<OCP1::Response>(&pdu)) {
      accounted += 10 + r->parameters.size();
      check(OCP1::decode(encode(*r)) == std::vector<OCP1::PDU>{pdu});
    } else if (const auto *n = std::get_if<OCP1::Notification>(&pdu)) {
      accounted += 23 + n->parameters.size();
      check(OCP1::decode(encode(*n)) == std::vector<OCP1::PDU>{pdu});
    } else {
      accounted += 10;
    }
  }
  check(accounted <= size);

  if (const auto text = OCP1::readString(bytes))
    check(size >= 2 && text->size() <= 3 * (size - 2));
  for (std::size_t offset = 0; offset <= size && offset < 8; ++offset)
    check(OCP1::readFloat32(bytes, offset).has_value() == (offset + 4 <= size));
  check(OCP1::parseMemberList(bytes).size() <= size / 8);
  check(OCP1::parseBlockMembers(bytes).size() <= size / 12);

  // What we build must decode to what was asked for.
  if (size >= 12) {
    const std::uint32_t handle = static_cast<std::uint32_t>(data[0]) << 24 | data[1];
    const auto msg = OCP1::command(handle, data[2], data[3], data[4], bytes.subspan(12));
    check(msg.size() == 27 + size - 12);
    check(OCP1::decode(msg) == std::vector<OCP1::PDU>{OCP1::Other{1}});
  }
  return 0;
}
