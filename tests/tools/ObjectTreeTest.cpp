/*
 * Checks the emulator's object tree and its server-side codec by direct calls, without a process
 * or a socket. Commands made by the helpers go into the tree, whose answer carries a status and,
 * where they apply, the changed object or the subscription to record. The codec is tested against
 * the core codec in both directions: commands built by the core are decoded by the server side,
 * and server messages are decoded by the core. The two sides must therefore agree on the byte
 * layout, and a change to one of them shows up here.
 */
#include "tools/fc2-emulator/ObjectTree.h"
#include "tools/fc2-emulator/OCP1ServerCodec.h"

#include "core/Hex.h"
#include "core/OCP1Codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace dialgrove::fc2emulator {
namespace {

using Bytes = std::vector<std::uint8_t>;
using OCP1ServerCodec::Status;

OCP1ServerCodec::Command command(std::uint32_t target, std::uint16_t level, std::uint16_t index,
                                 Bytes parameters = {}) {
  OCP1ServerCodec::Command c;
  c.handle = 1;
  c.target = target;
  c.level = level;
  c.index = index;
  c.parameters = std::move(parameters);
  return c;
}

// Builds the five parameters of a subscription request, 21 bytes in all. With complete false the
// last two bytes, the length of the empty closing field, are left out, and the remaining 19 must
// be refused as badly formed.
Bytes subscription(std::uint32_t emitter, bool complete = true) {
  Bytes p;
  OCP1ServerCodec::appendU32(emitter, p);
  // The event's level and index, 1.1, the property-changed event.
  for (const std::uint16_t v : {std::uint16_t{1}, std::uint16_t{1}}) {
    OCP1ServerCodec::appendU16(v, p);
  }
  OCP1ServerCodec::appendU32(1055, p);
  // The subscriber's method 1.1, followed by a zero length for an empty context.
  for (const std::uint16_t v : {std::uint16_t{1}, std::uint16_t{1}, std::uint16_t{0}}) {
    OCP1ServerCodec::appendU16(v, p);
  }
  // The delivery mode, a single byte.
  p.push_back(1);
  if (complete) {
    OCP1ServerCodec::appendU16(0, p);
  }
  return p;
}

TEST(ObjectTreeTest, SettersAndSubscriptionsCheckWhatTheyAreGiven) {
  struct Case {
    const char *name;
    OCP1ServerCodec::Command command;
    Status status;
    bool changes;
  };
  Bytes gain;
  OCP1ServerCodec::appendFloat32(-20.0f, gain);
  Bytes tooLoud;
  OCP1ServerCodec::appendFloat32(10.0f, tooLoud);
  // Status and change are checked together: a refused setter must not report a change, and neither
  // does a subscription that succeeds. The gain cut short holds the first two of the four bytes of
  // -20.
  const std::vector<Case> cases = {
      {"set gain", command(232, 4, 2, gain), Status::ok, true},
      {"gain out of range", command(232, 4, 2, tooLoud), Status::parameterError, false},
      {"gain cut short", command(232, 4, 2, {0xC1, 0xA0}), Status::badFormat, false},
      {"mute", command(233, 4, 2, {1}), Status::ok, true},
      {"mute state 3", command(233, 4, 2, {3}), Status::parameterError, false},
      {"dim", command(400, 5, 2, {1}), Status::ok, true},
      {"subscribe", command(4, 3, 1, subscription(232)), Status::ok, false},
      {"subscribe cut short", command(4, 3, 1, subscription(232, false)), Status::badFormat, false},
      {"subscribe to nothing", command(4, 3, 1, subscription(999)), Status::parameterError, false},
      {"getter of another class", command(400, 4, 1), Status::notImplemented, false},
      {"unknown object", command(12345, 1, 1), Status::badONo, false},
  };
  for (const Case &c : cases) {
    // A new tree for each case keeps a value set by one from affecting the next.
    ObjectTree tree;
    const Answer answer = tree.answer(c.command);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.changed.has_value(), c.changes) << c.name;
  }

  ObjectTree tree;
  const Answer subscribed = tree.answer(command(4, 3, 1, subscription(232)));
  ASSERT_TRUE(subscribed.subscribed);
  EXPECT_EQ(subscribed.subscribed->emitter, 232u);
  EXPECT_EQ(subscribed.subscribed->subscriber, 1055u);
  EXPECT_EQ(subscribed.subscribed->deliveryMode, 1);
  tree.answer(command(232, 4, 2, gain));
  // Property 4.1, then the float c1a00000, which is -20, then the closing byte 01. The value comes
  // from the tree, so the setter above must have stored it.
  EXPECT_EQ(hex(tree.propertyChangedEventData(232)), "00040001c1a0000001");
}

TEST(ObjectTreeTest, RecursiveMembersNameEveryContainerAndAliasesFindThePrimaryMix) {
  ObjectTree tree;
  const Answer all = tree.answer(command(100, 3, 6));
  ASSERT_EQ(all.status, Status::ok);
  const auto members = OCP1::parseBlockMembers(all.parameters);
  ASSERT_FALSE(members.empty());
  for (const auto &member : members) {
    const TreeObject *object = tree.find(member.ono);
    ASSERT_NE(object, nullptr);
    // The recursive listing names a container for each member, and it must be the parent that the
    // tree itself records.
    EXPECT_EQ(object->parent, member.container) << member.ono;
  }

  // One name stands for several objects, and the kind picks among them: the same word gives 232 as
  // a gain and 233 as a mute.
  EXPECT_EQ(tree.resolve("playback", ObjectKind::gain), 232u);
  EXPECT_EQ(tree.resolve("playback", ObjectKind::mute), 233u);
  EXPECT_EQ(tree.resolve("analogue2", ObjectKind::gain), 222u);
  EXPECT_EQ(tree.resolve("312", ObjectKind::gain), 312u);
  // A number is looked up as an object, but the kind must still fit: 312 is a gain, so asking for
  // a mute finds nothing.
  EXPECT_EQ(tree.resolve("312", ObjectKind::mute), std::nullopt);
  EXPECT_EQ(tree.resolve("dim", ObjectKind::booleanSetting), 400u);
  EXPECT_EQ(tree.resolve("anything", ObjectKind::gain), std::nullopt);
}

TEST(OCP1ServerCodecTest, CommandsOfTheCoreCodecAndUnitsCutShort) {
  Bytes unit = OCP1::command(7, 100, 3, 5);
  const Bytes second = OCP1::command(8, 4, 3, 1, Bytes{1, 2, 3}, 5);
  unit.insert(unit.end(), second.begin(), second.end());
  const Bytes keepAlive = OCP1::keepAlive(1);
  unit.insert(unit.end(), keepAlive.begin(), keepAlive.end());

  auto decoded = OCP1ServerCodec::decodeCommands(unit);
  EXPECT_FALSE(decoded.malformed);
  // The keep-alive is counted apart and does not appear among the commands.
  EXPECT_EQ(decoded.otherMessages, 1u);
  ASSERT_EQ(decoded.commands.size(), 2u);
  EXPECT_EQ(decoded.commands[0].handle, 7u);
  EXPECT_EQ(decoded.commands[0].target, 100u);
  // The declared count is passed on as it stands, 5 here, although the parameters are just three
  // bytes.
  EXPECT_EQ(decoded.commands[1].parameterCount, 5);
  EXPECT_EQ(decoded.commands[1].parameters, (Bytes{1, 2, 3}));

  // Takes off the keep-alive and the last two bytes of the second command. The first is still
  // whole, so it is returned even though the unit is marked malformed.
  unit.resize(unit.size() - keepAlive.size() - 2);
  decoded = OCP1ServerCodec::decodeCommands(unit);
  EXPECT_TRUE(decoded.malformed);
  EXPECT_EQ(decoded.commands.size(), 1u);
  // Fails on two counts: a message starts with 0x3B, and three bytes are too few for a header.
  EXPECT_TRUE(OCP1ServerCodec::decodeCommands(Bytes{0x3A, 0, 1}).malformed);

  // What the server builds, the core codec reads back.
  OCP1ServerCodec::NotificationFields fields;
  fields.subscriber = 1055;
  fields.subscriberLevel = 1;
  fields.subscriberIndex = 1;
  fields.emitter = 232;
  fields.eventData = {0, 4, 0, 1, 0xC1, 0x40, 0, 0, 1};
  const auto pdus = OCP1::decode(OCP1ServerCodec::notification(fields));
  ASSERT_EQ(pdus.size(), 1u);
  // std::get throws if the message was decoded as another kind, so the type is checked here as
  // well.
  const auto &n = std::get<OCP1::Notification>(pdus[0]);
  EXPECT_EQ(n.emitter, 232u);
  EXPECT_EQ(hex(n.parameters.span()), "00040001c140000001");
  const auto response = OCP1::decode(OCP1ServerCodec::response(9, Status::notImplemented, 0, {}));
  ASSERT_EQ(response.size(), 1u);
  // Compared with the plain number, which ties the server's enumerator to the value sent on the
  // wire.
  EXPECT_EQ(std::get<OCP1::Response>(response[0]).status, 8);
}

} // namespace
} // namespace dialgrove::fc2emulator
