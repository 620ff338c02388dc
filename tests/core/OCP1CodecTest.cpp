/*
 * Checks the OCP.1 codec, the binary framing of AES70, in both directions. Commands, keep-alives
 * and strings are compared with exact bytes, while decode is fed messages put together by the
 * small builders below, whose size and count fields can be made to disagree with the content. Two
 * levels of failure run through the decode tests: broken message framing stops decoding, while a
 * broken PDU costs the rest of its own message and the next one is still read. The last tests
 * cover the readers for strings, floats and object lists inside a PDU's parameters.
 */
#include "core/OCP1Codec.h"

#include "core/Hex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace OCP1;

} // namespace

namespace OCP1 {
// Readable failure messages.
void PrintTo(const PDU &pdu, std::ostream *os) {
  // Tries the alternatives in turn; what is left over is KeepAlive, so a new alternative in the
  // variant needs its own branch or it prints as keepAlive. The overload is in OCP1 because
  // argument-dependent lookup reaches that namespace through the variant's types.
  if (const auto *r = std::get_if<Response>(&pdu))
    *os << "response{handle " << r->handle << ", status " << int(r->status) << ", count "
        << int(r->parameterCount) << ", " << hex(r->parameters) << "}";
  else if (const auto *n = std::get_if<Notification>(&pdu))
    *os << "notification{target " << n->target << ", emitter " << n->emitter << ", event "
        << n->eventLevel << "." << n->eventIndex << ", " << hex(n->parameters) << "}";
  else if (const auto *o = std::get_if<Other>(&pdu))
    *os << "other{" << int(o->messageType) << "}";
  else
    *os << "keepAlive";
}
} // namespace OCP1

namespace {

Bytes fromHex(const std::string &text) {
  // Bad hex is reported as a test failure, then the test goes on with empty bytes instead of
  // reading an empty optional.
  auto bytes = unhex(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes{});
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A message with the common header; `sizeAdjust` corrupts the size field.
Bytes message(std::uint8_t type, std::uint16_t pduCount, const Bytes &pdus,
              std::int64_t sizeAdjust = 0) {
  // The header takes ten bytes: sync 1, version 2, size 4, type 1 and PDU count 2. The size field
  // leaves out the sync byte, hence 9 plus the PDUs. The sum is done in 64 bits so that an
  // adjustment of -1 gives 8 and one of 0xFFFFFFF0 gives 0xFFFFFFF9.
  Bytes out{syncByte};
  appendU16(1, out);
  appendU32(static_cast<std::uint32_t>(static_cast<std::int64_t>(9 + pdus.size()) + sizeAdjust),
            out);
  out.push_back(type);
  appendU16(pduCount, out);
  out.insert(out.end(), pdus.begin(), pdus.end());
  return out;
}

Bytes responsePdu(std::uint32_t handle, std::uint8_t status, std::uint8_t count,
                  const Bytes &params) {
  Bytes out;
  // Unlike the message size, a PDU's size counts its own four bytes: size 4, handle 4, status 1
  // and count 1 make 10, so one parameter byte gives 11.
  appendU32(static_cast<std::uint32_t>(10 + params.size()), out);
  appendU32(handle, out);
  out.push_back(status);
  out.push_back(count);
  out.insert(out.end(), params.begin(), params.end());
  return out;
}

// `sizeOverride` replaces the size field (to build PDUs that lie about their length).
Bytes notificationPdu(std::uint32_t target, std::uint32_t emitter, std::uint16_t level,
                      std::uint16_t index, std::uint8_t count, const Bytes &context,
                      const Bytes &eventData, std::optional<std::uint32_t> sizeOverride = {}) {
  // The fixed part is 23 bytes: size 4, target 4, method id 4, parameter count 1, context length
  // 2, emitter 4 and event id 4. The context sits before the emitter, so its length decides where
  // the event is read.
  Bytes out;
  appendU32(
      sizeOverride.value_or(static_cast<std::uint32_t>(23 + context.size() + eventData.size())),
      out);
  appendU32(target, out);
  appendU16(5, out); // subscriber method id, skipped by the decoder
  appendU16(1, out);
  out.push_back(count);
  appendU16(static_cast<std::uint16_t>(context.size()), out);
  out.insert(out.end(), context.begin(), context.end());
  appendU32(emitter, out);
  appendU16(level, out);
  appendU16(index, out);
  out.insert(out.end(), eventData.begin(), eventData.end());
  return out;
}

PDU response(std::uint32_t handle, std::uint8_t status, std::uint8_t count, Bytes params) {
  return Response{handle, status, count, std::move(params)};
}

PDU notification(std::uint32_t target, std::uint32_t emitter, std::uint16_t level,
                 std::uint16_t index, Bytes params) {
  return Notification{target, emitter, level, index, std::move(params)};
}

TEST(OCP1Command, BuildsTheWireLayout) {
  // No parameters: exactly 27 bytes.
  EXPECT_EQ(hex(command(1, 100, 3, 5)), "3b00010000001a0100010000001100000001000000640003000500");

  // Parameter bytes follow the count; both size fields grow with them.
  const Bytes params{0x00, 0x04, 0x00, 0x01};
  // Without parameters the message size is 0x1a = 26, the 27 bytes less the sync byte, and the
  // command size is 0x11 = 17. Four parameter bytes raise them to 0x1e and 0x15.
  EXPECT_EQ(hex(command(0xA1B2C3D4, 0x10000, 4, 2, params)),
            "3b00010000001e01000100000015a1b2c3d400010000000400020100040001");
}

TEST(OCP1Command, ParameterCount) {
  struct Case {
    Bytes params;
    std::optional<std::uint8_t> count;
    std::uint8_t written;
  };
  // The count is of parameters, not bytes, and cannot be derived from the data. Without an
  // explicit count any data is taken as one parameter, so two bytes still give 1; an explicit
  // count is written as given.
  const Case cases[] = {
      {{0x01}, std::nullopt, 1},
      {{}, std::nullopt, 0},
      {{0x01, 0x02}, std::nullopt, 1},
      {{0x01}, 5, 5},
      {{}, 2, 2},
  };
  for (const Case &c : cases) {
    const Bytes msg = command(7, 8, 1, 1, c.params, c.count);
    ASSERT_EQ(msg.size(), 27 + c.params.size());
    // Byte 26 is the last of the fixed part and holds the count; the parameters start at 27.
    EXPECT_EQ(msg[26], c.written) << hex(c.params);
    EXPECT_EQ(Bytes(msg.begin() + 27, msg.end()), c.params);
  }
}

TEST(OCP1KeepAlive, BuildsTwelveBytesAndDecodesBack) {
  const Bytes msg = keepAlive(5);
  EXPECT_EQ(hex(msg), "3b00010000000b0400010005");
  // The two heartbeat bytes are read past but not kept: KeepAlive carries no value.
  EXPECT_EQ(decode(msg), std::vector<PDU>{KeepAlive{}});
}

TEST(OCP1OCAString, PrefixesTheByteLength) {
  EXPECT_EQ(hex(ocaString(Bytes{'H', 'i'})), "00024869");
  EXPECT_EQ(hex(ocaString(Bytes{})), "0000");
  // 300 is 0x012C, so both length bytes are non-zero and a swapped byte order would show.
  const Bytes long300(300, 'x');
  const Bytes encoded = ocaString(long300);
  ASSERT_EQ(encoded.size(), 302u);
  EXPECT_EQ(encoded[0], 0x01);
  EXPECT_EQ(encoded[1], 0x2C);
  EXPECT_EQ(readString(encoded), std::string(300, 'x'));
}

TEST(OCP1OCAString, CutsOverlongTextAtTheLastWholeCharacter) {
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    const char *name;
    std::string text;
    std::string kept;
  };
  // The length field has 16 bits, so at most 65535 bytes fit. A three-byte euro sign starting at
  // 65534 would end at 65537 and is dropped whole; starting at 65532 it ends exactly at 65535 and
  // stays. An FF byte is not part of any longer character, so the cut may fall between two of
  // them.
  const Case cases[] = {
      {"euro across the limit", std::string(65534, 'a') + euro, std::string(65534, 'a')},
      {"euro ending at the limit", std::string(65532, 'a') + euro + "b",
       std::string(65532, 'a') + euro},
      {"ASCII one byte over", std::string(65536, 'a'), std::string(65535, 'a')},
      {"malformed byte at the limit", std::string(65534, 'a') + "\xFF\xFF",
       std::string(65534, 'a') + "\xFF"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes encoded = ocaString(Bytes(c.text.begin(), c.text.end()));
    ASSERT_EQ(encoded.size(), 2 + c.kept.size());
    EXPECT_EQ((encoded[0] << 8) | encoded[1], static_cast<int>(c.kept.size()));
    EXPECT_EQ(std::string(encoded.begin() + 2, encoded.end()), c.kept);
  }
}

TEST(OCP1MessageType, FromRawValue) {
  EXPECT_EQ(messageType(0), MessageType::command);
  EXPECT_EQ(messageType(1), MessageType::commandRequired);
  EXPECT_EQ(messageType(2), MessageType::notification);
  EXPECT_EQ(messageType(3), MessageType::response);
  EXPECT_EQ(messageType(4), MessageType::keepAlive);
  // Numbers above 4 have no enumerator; decode still reports such messages, as Other with the raw
  // number.
  EXPECT_EQ(messageType(5), std::nullopt);
  EXPECT_EQ(messageType(255), std::nullopt);
}

TEST(OCP1Decode, ThirdPartyEncodedMessages) {
  // A gain response, a two-string response and a property-changed notification as an
  // independent AES70 encoder writes them.
  const Bytes wire = fromHex(
      "3b0001000000170300010000000e00000001000180000000"
      "3b00010000003903000200000018000000020001000c4368616e6e656c2030303032"
      "00000018000000030001000c4368616e6e656c2030303033"
      "3b000100000029020001000000200000041f00010001020000000027120001000100040001bfb3333301");
  // Three messages give four PDUs: the second has size 0x39 = 57, which is 9 plus two responses of
  // 24 bytes. The notification has size 0x20 = 32, the fixed 23 and nine bytes of event data.
  const std::vector<PDU> expected{
      response(1, 0, 1, fromHex("80000000")),
      response(2, 0, 1, fromHex("000c4368616e6e656c2030303032")),
      response(3, 0, 1, fromHex("000c4368616e6e656c2030303033")),
      notification(1055, 10002, 1, 1, fromHex("00040001bfb3333301")),
  };
  EXPECT_EQ(decode(wire), expected);
}

TEST(OCP1Decode, MessageFraming) {
  const Bytes ok = message(3, 1, responsePdu(9, 0, 1, {0xAA}));
  const std::vector<PDU> okPdus{response(9, 0, 1, {0xAA})};
  Bytes badSync = ok;
  badSync[0] = 0x3C;
  const Bytes truncated(ok.begin(), ok.end() - 1);

  // 21 bytes here: ten of header and an eleven-byte response.
  const std::size_t n = ok.size();
  // `whole`: the bytes that make whole messages, which decode reads; the rest is reported as left.
  struct Case {
    const char *name;
    Bytes wire;
    std::vector<PDU> expected;
    std::size_t whole;
  };
  // Decoding does not search for another sync byte after broken framing, so a good message placed
  // behind a bad one yields nothing. What was decoded before the fault is kept.
  const Case cases[] = {
      {"empty", {}, {}, 0},
      {"nine bytes", Bytes(ok.begin(), ok.begin() + 9), {}, 0},
      {"bad sync byte", badSync, {}, 0},
      {"bad sync in second message keeps the first", concat({ok, badSync, ok}), okPdus, n},
      {"size below 9", concat({message(3, 0, {}, -1), ok}), {}, 0},
      {"size past the end", concat({ok, message(3, 1, responsePdu(1, 0, 0, {}), 1)}), okPdus, n},
      {"truncated message", truncated, {}, 0},
      {"trailing partial header", concat({ok, Bytes{0x3B, 0x00, 0x01}}), okPdus, n},
      {"size near 2^32 does not wrap", concat({message(3, 0, {}, 0xFFFFFFF0), ok}), {}, 0},
      {"version is not checked",
       [&] {
         Bytes m = ok;
         // The low byte of the version field, which is 1 in the messages built here.
         m[2] = 2;
         return m;
       }(),
       okPdus, n},
      {"header-only message", concat({message(3, 0, {}), ok}), okPdus, 10 + n},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.wire), c.expected);
    // The length must agree with what decode consumed: with three stray bytes after a good message
    // it stays at n, and a message without PDUs still adds its ten header bytes.
    EXPECT_EQ(wholeMessagesLength(c.wire), c.whole);
  }
}

TEST(OCP1Decode, MessageTypes) {
  Bytes keepAliveMs{syncByte};
  appendU16(1, keepAliveMs);
  // 9 plus a four-byte heartbeat; the form in seconds has two bytes and size 11.
  appendU32(13, keepAliveMs);
  keepAliveMs.push_back(4);
  appendU16(1, keepAliveMs);
  appendU32(5000, keepAliveMs); // heartbeat in milliseconds

  struct Case {
    const char *name;
    Bytes wire;
    std::vector<PDU> expected;
  };
  // A keep-alive gives one KeepAlive whatever its PDU count or heartbeat length. Commands and
  // unknown types give one Other for the whole message, so the 34 bytes standing for two 17-byte
  // commands give a single entry.
  const Case cases[] = {
      {"keep-alive, milliseconds form", keepAliveMs, {KeepAlive{}}},
      {"keep-alive with PDU count 3", message(4, 3, {0x00, 0x05}), {KeepAlive{}}},
      {"keep-alive with no heartbeat", message(4, 0, {}), {KeepAlive{}}},
      {"command", message(0, 1, command(1, 2, 3, 4)), {Other{0}}},
      {"command required, two PDUs", message(1, 2, Bytes(34, 0)), {Other{1}}},
      {"type 5", message(5, 1, Bytes(23, 0)), {Other{5}}},
      {"type 7", message(7, 0, {}), {Other{7}}},
      {"each message in order",
       concat({message(7, 0, {}), keepAlive(1), message(3, 1, responsePdu(4, 2, 0, {}))}),
       {Other{7}, KeepAlive{}, response(4, 2, 0, {})}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(decode(c.wire), c.expected) << c.name;
}

TEST(OCP1Decode, ResponsePdus) {
  const Bytes next = message(3, 1, responsePdu(50, 0, 0, {}));
  Bytes sizeNine = responsePdu(2, 0, 0, {});
  // Index 3 is the low byte of the big-endian size. 9 is one below the smallest response, and a
  // size that small cannot lead to the next PDU.
  sizeNine[3] = 9;
  Bytes pastMessage = responsePdu(2, 0, 1, {0x01});
  // The PDU has 11 bytes and claims 12, so its last byte would come from the message behind it.
  pastMessage[3] = 12;
  Bytes long29(29, 0);
  // Each byte differs from its neighbours, so a shifted or partial copy fails the comparison.
  for (std::size_t i = 0; i < long29.size(); ++i)
    long29[i] = static_cast<std::uint8_t>(i + 1);
  const Bytes long300(300, 0x5A);

  struct Case {
    const char *name;
    Bytes wire;
    std::vector<PDU> expected;
  };
  // A PDU is found by adding up the sizes before it, so one bad size loses the rest of that
  // message. The message's own size is still good, which is why the response with handle 50 is
  // decoded after each fault. The PDU count is an upper limit: more announced than present is no
  // reason to drop those already read.
  const Case cases[] = {
      {"count 0 yields nothing", message(3, 0, responsePdu(1, 0, 0, {})), {}},
      {"count 2 in wire order",
       message(3, 2, concat({responsePdu(1, 0, 1, {0x01}), responsePdu(2, 3, 2, {0x02, 0x03})})),
       {response(1, 0, 1, {0x01}), response(2, 3, 2, {0x02, 0x03})}},
      {"size 9 drops itself and the rest, next message decoded",
       concat(
           {message(3, 3, concat({responsePdu(1, 0, 0, {}), sizeNine, responsePdu(3, 0, 0, {})})),
            next}),
       {response(1, 0, 0, {}), response(50, 0, 0, {})}},
      {"size past its message",
       concat({message(3, 1, pastMessage), next}),
       {response(50, 0, 0, {})}},
      {"count above the PDUs present keeps those read",
       concat({message(3, 4, responsePdu(1, 0, 0, {})), next}),
       {response(1, 0, 0, {}), response(50, 0, 0, {})}},
      {"partial PDU header",
       concat({message(3, 1, Bytes{0, 0, 0, 10, 0, 0}), next}),
       {response(50, 0, 0, {})}},
      {"bytes after the counted PDUs are skipped",
       concat({message(3, 1, concat({responsePdu(1, 0, 0, {}), Bytes{0xEE, 0xEE}})), next}),
       {response(1, 0, 0, {}), response(50, 0, 0, {})}},
      // Parameter blocks past the small inline size take another path through the container.
      {"long parameters between short ones",
       message(3, 3,
               concat({responsePdu(1, 0, 1, long29), responsePdu(2, 0, 1, {0x07}),
                       responsePdu(3, 0, 1, long300)})),
       {response(1, 0, 1, long29), response(2, 0, 1, {0x07}), response(3, 0, 1, long300)}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(decode(c.wire), c.expected) << c.name;
}

TEST(OCP1Decode, NotificationPdus) {
  // The layout of a property change: property id 4.1, the float 1.0 as 3F 80 00 00, and change
  // type 1.
  const Bytes data{0x00, 0x04, 0x00, 0x01, 0x3F, 0x80, 0x00, 0x00, 0x01};
  Bytes longData = data;
  longData.resize(64, 0xE1);
  const Bytes next = message(3, 1, responsePdu(50, 0, 0, {}));

  struct Case {
    const char *name;
    Bytes wire;
    std::vector<PDU> expected;
  };
  // A parameter count of 2 covers the context and the event data; with 1 the data is dropped
  // though its bytes are there. The overridden sizes each miss by their own rule: 22 is one below
  // the fixed part, 40 exceeds the 32 bytes present, and 25 leaves two bytes for a context of
  // four.
  const Case cases[] = {
      {"event data kept",
       message(2, 1, notificationPdu(1055, 310, 1, 1, 2, {}, data)),
       {notification(1055, 310, 1, 1, data)}},
      {"parameter count 1 drops event data",
       message(2, 1, notificationPdu(1055, 310, 1, 1, 1, {}, data)),
       {notification(1055, 310, 1, 1, {})}},
      {"no event data",
       message(2, 1, notificationPdu(7, 8, 2, 3, 2, {}, {})),
       {notification(7, 8, 2, 3, {})}},
      {"long event data",
       message(2, 1, notificationPdu(1055, 310, 1, 1, 2, {0xC0}, longData)),
       {notification(1055, 310, 1, 1, longData)}},
      {"context skipped",
       message(2, 1, notificationPdu(1055, 0xDEADBEEF, 3, 9, 2, {0xC0, 0xC1, 0xC2}, data)),
       {notification(1055, 0xDEADBEEF, 3, 9, data)}},
      {"two in wire order",
       message(2, 2,
               concat({notificationPdu(1, 2, 1, 1, 2, {}, {0x01}),
                       notificationPdu(3, 4, 1, 2, 2, {0xAB}, {0x02})})),
       {notification(1, 2, 1, 1, {0x01}), notification(3, 4, 1, 2, {0x02})}},
      {"size below 23 drops the rest",
       concat({message(2, 2,
                       concat({notificationPdu(1, 2, 1, 1, 2, {}, {}),
                               notificationPdu(1, 2, 1, 1, 2, {}, {}, 22)})),
               next}),
       {notification(1, 2, 1, 1, {}), response(50, 0, 0, {})}},
      {"size past its message",
       concat({message(2, 1, notificationPdu(1, 2, 1, 1, 2, {}, data, 40)), next}),
       {response(50, 0, 0, {})}},
      // The size field leaves no room for the context it announces: the event id would come from
      // the bytes after the PDU.
      {"context past its PDU",
       concat({message(2, 2,
                       concat({notificationPdu(1, 2, 1, 1, 2, {0x01, 0x02, 0x03, 0x04}, {}, 25),
                               notificationPdu(5, 6, 1, 1, 2, {}, {})})),
               next}),
       {response(50, 0, 0, {})}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(decode(c.wire), c.expected) << c.name;
}

TEST(OCP1Decode, SharedMixCapture) {
  std::ifstream in(DIALGROVE_TEST_DATA_DIR "/ocp1-mix.bin", std::ios::binary);
  ASSERT_TRUE(in) << "missing " DIALGROVE_TEST_DATA_DIR "/ocp1-mix.bin";
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const Bytes wire((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The totals below belong to a capture of exactly this size, so another file stops the test
  // here.
  ASSERT_EQ(wire.size(), 410400u);

  const std::vector<PDU> pdus = decode(wire);
  EXPECT_EQ(pdus.size(), 13300u);
  int gains = 0, strings = 0, notifications = 0, keepAlives = 0, others = 0;
  for (const PDU &pdu : pdus) {
    if (const auto *r = std::get_if<Response>(&pdu)) {
      EXPECT_EQ(r->status, 0);
      EXPECT_EQ(r->parameterCount, 1);
      // The length tells the two kinds of response apart: a float takes 4 bytes, a 12-character
      // string takes 14 with its length prefix.
      if (r->parameters.size() == 4) {
        // NAN as the fallback makes a missing value fail the same check as a value that is not
        // finite.
        EXPECT_TRUE(std::isfinite(readFloat32(r->parameters, 0).value_or(NAN)));
        ++gains;
      } else {
        const auto text = readString(r->parameters);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->size(), 12u);
        ++strings;
      }
    } else if (const auto *n = std::get_if<Notification>(&pdu)) {
      EXPECT_EQ(n->target, 1055u);
      EXPECT_EQ(n->eventLevel, 1);
      EXPECT_EQ(n->eventIndex, 1);
      // Property id 4.1, the new value, change type 1.
      ASSERT_EQ(n->parameters.size(), 9u);
      // The size assertion just before keeps this range and the index 8 below within the
      // parameters.
      EXPECT_EQ(Bytes(n->parameters.begin(), n->parameters.begin() + 4),
                (Bytes{0x00, 0x04, 0x00, 0x01}));
      EXPECT_TRUE(readFloat32(n->parameters, 4).has_value());
      EXPECT_EQ(n->parameters[8], 1);
      ++notifications;
    } else if (std::holds_alternative<KeepAlive>(pdu)) {
      ++keepAlives;
    } else {
      ++others;
    }
  }
  // The four kinds add up to the 13300 PDUs decoded: 3300 + 6600 + 3300 + 100.
  EXPECT_EQ(gains, 3300);
  EXPECT_EQ(strings, 6600);
  EXPECT_EQ(notifications, 3300);
  EXPECT_EQ(keepAlives, 100);
  EXPECT_EQ(others, 0);
}

TEST(OCP1ReadString, LengthAndUTF8) {
  struct Case {
    const char *wire;
    std::optional<std::string> expected;
  };
  // Too few bytes for the announced length give no string, while bad UTF-8 inside a complete
  // string is replaced by U+FFFD. A sequence cut off at the end gives one replacement; a surrogate
  // gives one for each of its three bytes, and the overlong pair gives two.
  const Case cases[] = {
      {"", std::nullopt},
      {"00", std::nullopt},
      {"000341 42", std::nullopt},
      {"0000", ""},
      {"00024869", "Hi"},
      {"0002486921", "Hi"},             // bytes after the string are ignored
      {"0003e282ac", "\xE2\x82\xAC"},   // the length counts bytes, not characters
      {"000348ff69", "H\xEF\xBF\xBDi"}, // invalid byte replaced
      {"0002e282", "\xEF\xBF\xBD"},     // truncated sequence: one replacement
      {"0004eda080 41", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                        "A"},                   // surrogate rejected
      {"0002c0af", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // overlong form rejected
  };
  for (const Case &c : cases) {
    std::string digits;
    // The blanks in the table just set off groups of digits and are removed before decoding.
    for (const char *p = c.wire; *p; ++p)
      if (*p != ' ')
        digits += *p;
    EXPECT_EQ(readString(fromHex(digits)), c.expected) << c.wire;
  }
}

TEST(OCP1ReadFloat32, AtOffset) {
  const Bytes one{0x3F, 0x80, 0x00, 0x00};
  EXPECT_EQ(readFloat32(one, 0), 1.0f);
  EXPECT_EQ(readFloat32(one, 1), std::nullopt);
  EXPECT_EQ(readFloat32(one, 4), std::nullopt);
  // SIZE_MAX plus 4 wraps round to 3, so a bounds check that adds to the offset would accept this.
  EXPECT_EQ(readFloat32(one, SIZE_MAX), std::nullopt);
  EXPECT_EQ(readFloat32(Bytes{}, 0), std::nullopt);
  EXPECT_EQ(readFloat32(fromHex("0000c1a00000"), 2), -20.0f);
  // NaN is a valid result, not a missing one; with 0.0f as the fallback, an empty optional would
  // fail the check.
  EXPECT_TRUE(std::isnan(readFloat32(fromHex("7fc00000"), 0).value_or(0.0f)));
}

// An OcaObjectIdentification: ONo, class id with `fields` fields, class version.
Bytes objectId(std::uint32_t ono, std::uint16_t fields) {
  // The length depends on the field count: 4 + 2 + 2 * fields + 2, so three fields give 14 bytes.
  // A reader has to walk the list item by item to find the next object.
  Bytes out;
  appendU32(ono, out);
  appendU16(fields, out);
  for (std::uint16_t i = 0; i < fields; ++i)
    appendU16(static_cast<std::uint16_t>(i + 1), out);
  appendU16(2, out);
  return out;
}

Bytes list(std::uint16_t count, std::initializer_list<Bytes> items) {
  Bytes out;
  // The count is written as given and need not match the items, which lets the tests announce more
  // or fewer than they supply.
  appendU16(count, out);
  return concat({out, concat(items)});
}

TEST(OCP1MemberList, WalksWholeItems) {
  struct Case {
    const char *name;
    Bytes wire;
    std::vector<std::uint32_t> expected;
  };
  const Bytes twoWhole = list(3, {objectId(10001, 3), objectId(10002, 1)});
  // The walk ends at the announced count or at the first item that does not fit, and whole items
  // before that point are kept. The field count 0xFFFF in the last row would need 131070 bytes of
  // class id, so it must be checked against the input before anything is skipped.
  const Case cases[] = {
      {"empty input", {}, {}},
      {"one byte", {0x00}, {}},
      {"empty list", list(0, {}), {}},
      {"class ids of different depth",
       list(2, {objectId(0x10, 1), objectId(0x20, 4)}),
       {0x10, 0x20}},
      {"three announced, two whole", twoWhole, {10001, 10002}},
      {"third item cut short",
       [&] {
         Bytes wire = concat({twoWhole, objectId(3, 2)});
         // Removing one byte leaves the third item's class version incomplete, so the whole item
         // is left out.
         wire.pop_back();
         return wire;
       }(),
       {10001, 10002}},
      {"count below the items present", list(1, {objectId(1, 1), objectId(2, 1)}), {1}},
      {"huge field count", list(1, {Bytes{0, 0, 0, 1, 0xFF, 0xFF}}), {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parseMemberList(c.wire), c.expected) << c.name;
}

TEST(OCP1BlockMembers, PairsWithContainer) {
  auto member = [](std::uint32_t ono, std::uint16_t fields, std::uint32_t container) {
    Bytes out = objectId(ono, fields);
    // The container's object number follows the class version, adding four bytes to each item.
    appendU32(container, out);
    return out;
  };
  // Three members are announced and two supplied, so this also shows that a short list keeps its
  // whole items. The second member is inside the first: its container is 100.
  const Bytes wire = list(3, {member(100, 3, 1), member(200, 4, 100)});
  const std::vector<BlockMember> expected{{100, 1}, {200, 100}};
  EXPECT_EQ(parseBlockMembers(wire), expected);
  // Without its container the item does not fit.
  EXPECT_EQ(parseBlockMembers(list(1, {objectId(100, 3)})), std::vector<BlockMember>{});
  EXPECT_EQ(parseBlockMembers(Bytes{0x00}), std::vector<BlockMember>{});
}

} // namespace
} // namespace dialgrove
