/*
 * Builds a fixed tree of mixer objects keyed by object number and answers OCP.1 commands against
 * it. The constructor fills objects_ through add and addMix; after that, answer looks up the
 * target, tries the methods shared by every object, then those of its kind, and ends at
 * notImplemented. A set command changes the object and names it in Answer::changed, while
 * subscriptions are only parsed and handed back, so sending notifications is left to the caller.
 * The set functions change the same objects without a command, and propertyChangedEventData
 * encodes the value held when it is called.
 */
#include "tools/fc2-emulator/ObjectTree.h"

#include "core/OCP1Codec.h"

#include <bit>
#include <charconv>
#include <cstring>

namespace dialgrove::fc2emulator {

namespace {

using OCP1ServerCodec::appendFloat32;
using OCP1ServerCodec::appendU16;
using OCP1ServerCodec::appendU32;
using OCP1ServerCodec::Status;

// The version written after every class id; AES70 classes of this generation are at 2.
constexpr std::uint16_t classVersion = 2;
// Both limits are reported by the gain's getter and enforced by its set command, ends included.
constexpr float minimumGain = -128.0f;
constexpr float maximumGain = 6.0f;
// Wire values of a mute. 0 is neither of them, so a mute cannot be encoded as a plain boolean the
// way a booleanSetting is.
constexpr std::uint8_t muted = 1;
constexpr std::uint8_t unmuted = 2;

// The class id tells a controller which methods to expect, so an id changed here has to agree with
// the method numbers tested in answer.
std::vector<std::uint16_t> classIDOf(ObjectKind kind) {
  switch (kind) {
  case ObjectKind::block:
    return {1, 1, 3};
  case ObjectKind::name:
    return {1, 1, 1, 1, 12}; // OcaStringActuator
  case ObjectKind::gain:
    return {1, 1, 1, 5};
  case ObjectKind::mute:
    return {1, 1, 1, 2};
  case ObjectKind::booleanSetting:
    return {1, 1, 1, 1, 1}; // OcaBooleanActuator
  case ObjectKind::subscriptionManager:
    return {1, 3, 4};
  case ObjectKind::authenticationAgent:
    return {1, 3, 0x8001}; // a manager of the maker's own
  }
  return {1};
}

// Writes the field count, the fields and the version. A gain's {1, 1, 1, 5} becomes 00 04 00 01 00
// 01 00 01 00 05 00 02, 12 bytes.
void appendClassIdentification(const TreeObject &object, std::vector<std::uint8_t> &to) {
  appendU16(static_cast<std::uint16_t>(object.classID.size()), to);
  for (const std::uint16_t field : object.classID) {
    appendU16(field, to);
  }
  appendU16(classVersion, to);
}

std::vector<std::uint8_t> ocaString(std::string_view text) {
  return OCP1::ocaString(
      std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}

Answer failure(Status status) {
  Answer answer;
  answer.status = status;
  return answer;
}

// Leaves status at Answer's default, as do the branches of answer that build an Answer by hand.
Answer success(std::uint8_t parameterCount, std::vector<std::uint8_t> parameters) {
  Answer answer;
  answer.parameterCount = parameterCount;
  answer.parameters = std::move(parameters);
  return answer;
}

// A small reader over a command's parameter bytes; every read fails once the bytes run out.
class ParameterReader {
public:
  explicit ParameterReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<std::uint8_t> u8() {
    // offset_ never passes the end, so this unsigned difference cannot wrap; the same holds in u16
    // and blob.
    if (bytes_.size() - offset_ < 1) {
      return std::nullopt;
    }
    return bytes_[offset_++];
  }
  std::optional<std::uint16_t> u16() {
    if (bytes_.size() - offset_ < 2) {
      return std::nullopt;
    }
    const auto value = static_cast<std::uint16_t>((bytes_[offset_] << 8) | bytes_[offset_ + 1]);
    offset_ += 2;
    return value;
  }
  std::optional<std::uint32_t> u32() {
    // With three bytes left, the high half is consumed and the low half fails. The callers here
    // then reject the whole command, so the moved offset does not matter.
    const auto high = u16();
    const auto low = u16();
    if (!high || !low) {
      return std::nullopt;
    }
    return (std::uint32_t{*high} << 16) | *low;
  }
  std::optional<float> float32() {
    const auto bits = u32();
    if (!bits) {
      return std::nullopt;
    }
    return std::bit_cast<float>(*bits);
  }
  std::optional<std::vector<std::uint8_t>> blob() {
    // The prefix counts bytes. A length of 0 gives an empty vector, which is a successful read and
    // not the same as nullopt.
    const auto length = u16();
    if (!length || bytes_.size() - offset_ < *length) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
                                  bytes_.begin() + static_cast<std::ptrdiff_t>(offset_ + *length));
    offset_ += *length;
    return out;
  }

private:
  // A view, not a copy: the parameter bytes have to outlive the reader.
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

// The fixed part takes 16 bytes: emitter 4, event 2 + 2, subscriber 4, method 2 + 2. With delivery
// at least 5 more follow, two length prefixes and the mode byte. Bytes after the last field are
// not looked at.
std::optional<Subscription> readSubscription(std::span<const std::uint8_t> parameters,
                                             bool withDelivery) {
  ParameterReader reader(parameters);
  Subscription s;
  const auto emitter = reader.u32();
  const auto eventLevel = reader.u16();
  const auto eventIndex = reader.u16();
  const auto subscriber = reader.u32();
  const auto subscriberLevel = reader.u16();
  const auto subscriberIndex = reader.u16();
  if (!emitter || !eventLevel || !eventIndex || !subscriber || !subscriberLevel ||
      !subscriberIndex) {
    return std::nullopt;
  }
  s.emitter = *emitter;
  s.eventLevel = *eventLevel;
  s.eventIndex = *eventIndex;
  s.subscriber = *subscriber;
  s.subscriberLevel = *subscriberLevel;
  s.subscriberIndex = *subscriberIndex;
  if (withDelivery) {
    auto context = reader.blob();
    const auto mode = reader.u8();
    // Not stored in the subscription, but a missing or cut-off destination still makes the read
    // fail.
    const auto destination = reader.blob();
    if (!context || !mode || !destination) {
      return std::nullopt;
    }
    s.context = std::move(*context);
    s.deliveryMode = *mode;
  }
  return s;
}

} // namespace

// Context and delivery mode are left out because a removal is read without them; comparing them
// would keep a subscription made with a context from matching its removal.
bool Subscription::sameTarget(const Subscription &other) const {
  return emitter == other.emitter && eventLevel == other.eventLevel &&
         eventIndex == other.eventIndex && subscriber == other.subscriber &&
         subscriberLevel == other.subscriberLevel && subscriberIndex == other.subscriberIndex;
}

// Each parent is added before its children, and the order of the calls becomes the member order
// that the block methods report.
ObjectTree::ObjectTree() {
  add(rootONo, ObjectKind::block, "Root", 0);
  add(200, ObjectKind::block, "Mixes", rootONo);
  addMix(205, "1", "Direct Monitor");
  addMix(305, "2", "Monitor Mix");
  add(400, ObjectKind::booleanSetting, "Dim", rootONo);
  add(authenticationAgentONo, ObjectKind::authenticationAgent, "Authentication Agent", rootONo);
  // Managers sit outside the block tree, as in any AES70 device.
  add(subscriptionManagerONo, ObjectKind::subscriptionManager, "Subscription Manager", 0);

  // The first input of mix 205 sits at 205 + 5 = 210, with its gain at + 2; 222 is the second
  // input's gain. Indexing would create a stray object for a number not in the tree, so these
  // follow addMix's layout.
  objects_[212].gain = -6.0f;
  objects_[222].gain = -12.0f;
}

TreeObject &ObjectTree::add(std::uint32_t ono, ObjectKind kind, std::string role,
                            std::uint32_t parent) {
  TreeObject &object = objects_[ono];
  object.ono = ono;
  object.kind = kind;
  object.classID = classIDOf(kind);
  object.role = std::move(role);
  object.parent = parent;
  // Parent 0 stands for none: such an object can be found by number but is listed in no block.
  if (parent != 0) {
    objects_[parent].members.push_back(ono);
  }
  return object;
}

// A mix block at `base`: its "Name" at base + 1, an "Inputs" block at base + 2 and three input
// blocks at base + 5, + 15 and + 25, each with a name, a gain and a mute.
void ObjectTree::addMix(std::uint32_t base, std::string role, std::string name) {
  add(base, ObjectKind::block, std::move(role), 200);
  add(base + 1, ObjectKind::name, "Name", base).text = std::move(name);
  add(base + 2, ObjectKind::block, "Inputs", base);
  const char *inputNames[] = {"Analogue 1", "Analogue 2", "Playback 1-2"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    // For base 305 the inputs land at 310, 320 and 330, so the second one has its gain at 322 and
    // its mute at 323.
    const std::uint32_t input = base + 5 + 10 * i;
    add(input, ObjectKind::block, "Input " + std::to_string(i + 1), base + 2);
    add(input + 1, ObjectKind::name, "Name", input).text = inputNames[i];
    add(input + 2, ObjectKind::gain, "Gain", input);
    add(input + 3, ObjectKind::mute, "Mute", input);
  }
}

const TreeObject *ObjectTree::find(std::uint32_t ono) const {
  const auto it = objects_.find(ono);
  return it == objects_.end() ? nullptr : &it->second;
}

// Digits that fill the whole name are taken as an object number, which must be of the wanted kind;
// there is no fall-back to the names then. Text such as "212x", or a number too big for 32 bits,
// goes on to the names.
std::optional<std::uint32_t> ObjectTree::resolve(std::string_view name, ObjectKind kind) const {
  std::uint32_t ono = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), ono);
  if (error == std::errc{} && end == name.data() + name.size()) {
    const TreeObject *object = find(ono);
    if (object != nullptr && object->kind == kind) {
      return ono;
    }
    return std::nullopt;
  }
  // Offsets inside an input block: name + 1, gain + 2, mute + 3.
  const std::uint32_t offset = kind == ObjectKind::gain ? 2 : kind == ObjectKind::mute ? 3 : 0;
  // These names reach the first mix only; the second mix needs numbers, such as 312 for its first
  // gain. The constants repeat addMix's layout and have to move with it.
  if (offset != 0) {
    if (name == "analogue1") {
      return 210 + offset;
    }
    if (name == "analogue2") {
      return 220 + offset;
    }
    if (name == "playback") {
      return 230 + offset;
    }
  }
  if (name == "dim" && kind == ObjectKind::booleanSetting) {
    return 400;
  }
  return std::nullopt;
}

// Stores the value as given; the gain limits are applied to the set command in answer, not here.
// False means that no gain has this number and nothing changed.
bool ObjectTree::setGain(std::uint32_t ono, float decibels) {
  const auto it = objects_.find(ono);
  if (it == objects_.end() || it->second.kind != ObjectKind::gain) {
    return false;
  }
  it->second.gain = decibels;
  return true;
}

// For a mute, on means muted.
bool ObjectTree::setOn(std::uint32_t ono, bool on) {
  const auto it = objects_.find(ono);
  if (it == objects_.end() ||
      (it->second.kind != ObjectKind::mute && it->second.kind != ObjectKind::booleanSetting)) {
    return false;
  }
  it->second.on = on;
  return true;
}

bool ObjectTree::setText(std::uint32_t ono, std::string text) {
  const auto it = objects_.find(ono);
  if (it == objects_.end() || it->second.kind != ObjectKind::name) {
    return false;
  }
  it->second.text = std::move(text);
  return true;
}

// Writes the property id as level and index, the current value, then the kind of change. A gain at
// -6 dB gives 00 04 00 01 C0 C0 00 00 01. The result is empty for an unknown number and for kinds
// without a value to report, so empty means there is nothing to announce.
std::vector<std::uint8_t> ObjectTree::propertyChangedEventData(std::uint32_t ono) const {
  std::vector<std::uint8_t> out;
  const TreeObject *object = find(ono);
  if (object == nullptr) {
    return out;
  }
  switch (object->kind) {
  case ObjectKind::gain:
    appendU16(4, out);
    appendU16(1, out);
    appendFloat32(object->gain, out);
    break;
  case ObjectKind::mute:
    appendU16(4, out);
    appendU16(1, out);
    out.push_back(object->on ? muted : unmuted);
    break;
  case ObjectKind::booleanSetting:
    appendU16(5, out);
    appendU16(1, out);
    out.push_back(object->on ? 1 : 0);
    break;
  case ObjectKind::name: {
    appendU16(5, out);
    appendU16(1, out);
    const auto text = ocaString(object->text);
    out.insert(out.end(), text.begin(), text.end());
    break;
  }
  case ObjectKind::block:
  case ObjectKind::subscriptionManager:
  case ObjectKind::authenticationAgent:
    return {};
  }
  out.push_back(1); // current value changed
  return out;
}

Answer ObjectTree::answer(const OCP1ServerCodec::Command &command) {
  const auto it = objects_.find(command.target);
  if (it == objects_.end()) {
    return failure(Status::badONo);
  }
  TreeObject &object = it->second;
  // Level and index are compared as a pair because an index repeats between levels: 3.1 adds a
  // subscription, 4.1 reads a gain.
  const auto method = std::pair{command.level, command.index};
  ParameterReader parameters(command.parameters);

  // Level 1: OcaRoot, shared by every object.
  if (method == std::pair<std::uint16_t, std::uint16_t>{1, 1}) {
    std::vector<std::uint8_t> out;
    appendClassIdentification(object, out);
    return success(1, std::move(out));
  }
  if (method == std::pair<std::uint16_t, std::uint16_t>{1, 2}) {
    std::vector<std::uint8_t> out;
    appendU32(object.ono, out);
    return success(1, std::move(out));
  }
  if (method == std::pair<std::uint16_t, std::uint16_t>{1, 5}) {
    return success(1, ocaString(object.role));
  }

  // The subscription manager and the authentication agent are not workers, so 2.1 on them ends at
  // notImplemented.
  const bool worker = object.kind == ObjectKind::gain || object.kind == ObjectKind::mute ||
                      object.kind == ObjectKind::booleanSetting ||
                      object.kind == ObjectKind::name || object.kind == ObjectKind::block;
  // Level 2: OcaWorker's GetEnabled; every worker here is enabled.
  if (worker && method == std::pair<std::uint16_t, std::uint16_t>{2, 1}) {
    return success(1, {1});
  }

  switch (object.kind) {
  case ObjectKind::block:
    if (method == std::pair<std::uint16_t, std::uint16_t>{3, 5}) {
      std::vector<std::uint8_t> out;
      // Direct members only. An entry is the object number and its class identification, so a gain
      // takes 4 + 12 = 16 bytes.
      appendU16(static_cast<std::uint16_t>(object.members.size()), out);
      for (const std::uint32_t member : object.members) {
        appendU32(member, out);
        appendClassIdentification(objects_.at(member), out);
      }
      return success(1, std::move(out));
    }
    if (method == std::pair<std::uint16_t, std::uint16_t>{3, 6}) {
      // GetMembersRecursive: every object below, each with the block that holds it.
      std::vector<std::uint8_t> items;
      // The count goes out ahead of the items but is known only after the walk, so the items are
      // gathered in a buffer of their own.
      std::uint16_t count = 0;
      std::vector<std::uint32_t> queue{object.ono};
      // The queue grows while it is walked, so it is indexed: push_back may move its storage and
      // would invalidate iterators. Objects come out level by level. The root lists 33: 3 of its
      // own, the 2 mixes, and 14 in each mix (name, Inputs, 3 inputs and their 9 members).
      for (std::size_t i = 0; i < queue.size(); ++i) {
        for (const std::uint32_t member : objects_.at(queue[i]).members) {
          const TreeObject &child = objects_.at(member);
          appendU32(member, items);
          appendClassIdentification(child, items);
          appendU32(queue[i], items);
          ++count;
          if (child.kind == ObjectKind::block) {
            queue.push_back(member);
          }
        }
      }
      std::vector<std::uint8_t> out;
      appendU16(count, out);
      out.insert(out.end(), items.begin(), items.end());
      return success(1, std::move(out));
    }
    break;
  case ObjectKind::gain:
    if (method == std::pair<std::uint16_t, std::uint16_t>{4, 1}) {
      std::vector<std::uint8_t> out;
      appendFloat32(object.gain, out);
      appendFloat32(minimumGain, out);
      appendFloat32(maximumGain, out);
      return success(3, std::move(out));
    }
    if (method == std::pair<std::uint16_t, std::uint16_t>{4, 2}) {
      const auto gain = parameters.float32();
      if (!gain) {
        return failure(Status::badFormat);
      }
      // Written as a negated range test so that NaN, which fails both comparisons, is refused too;
      // -128 and 6 themselves pass.
      if (!(*gain >= minimumGain && *gain <= maximumGain)) {
        return failure(Status::parameterError);
      }
      object.gain = *gain;
      Answer answer;
      // Set even when the new value equals the old one, so a repeated set is reported as a change
      // as well.
      answer.changed = object.ono;
      return answer;
    }
    break;
  case ObjectKind::mute:
    if (method == std::pair<std::uint16_t, std::uint16_t>{4, 1}) {
      return success(1, {object.on ? muted : unmuted});
    }
    if (method == std::pair<std::uint16_t, std::uint16_t>{4, 2}) {
      const auto state = parameters.u8();
      if (!state) {
        return failure(Status::badFormat);
      }
      if (*state != muted && *state != unmuted) {
        return failure(Status::parameterError);
      }
      // Only 1 and 2 get this far, so anything that is not muted is unmuted.
      object.on = *state == muted;
      Answer answer;
      answer.changed = object.ono;
      return answer;
    }
    break;
  case ObjectKind::booleanSetting:
    if (method == std::pair<std::uint16_t, std::uint16_t>{5, 1}) {
      return success(1, {object.on ? std::uint8_t{1} : std::uint8_t{0}});
    }
    if (method == std::pair<std::uint16_t, std::uint16_t>{5, 2}) {
      const auto setting = parameters.u8();
      if (!setting) {
        return failure(Status::badFormat);
      }
      // Any non-zero byte switches it on; a later read gives 1, not the byte that was sent.
      object.on = *setting != 0;
      Answer answer;
      answer.changed = object.ono;
      return answer;
    }
    break;
  case ObjectKind::name:
    if (method == std::pair<std::uint16_t, std::uint16_t>{5, 1}) {
      return success(1, ocaString(object.text));
    }
    break;
  case ObjectKind::subscriptionManager:
    if (method == std::pair<std::uint16_t, std::uint16_t>{3, 1} ||
        method == std::pair<std::uint16_t, std::uint16_t>{3, 2}) {
      // Adding and removing share this branch; only an addition carries context, delivery mode and
      // destination.
      const bool adding = command.index == 1;
      auto subscription = readSubscription(command.parameters, adding);
      if (!subscription) {
        return failure(Status::badFormat);
      }
      // Checked for removals too, so the caller is handed only subscriptions whose emitter exists
      // in the tree.
      if (find(subscription->emitter) == nullptr) {
        return failure(Status::parameterError);
      }
      Answer answer;
      if (adding) {
        answer.subscribed = std::move(*subscription);
      } else {
        answer.unsubscribed = std::move(*subscription);
      }
      return answer;
    }
    // DisableNotifications and ReEnableNotifications: accepted, nothing is held back here.
    if (method == std::pair<std::uint16_t, std::uint16_t>{3, 3} ||
        method == std::pair<std::uint16_t, std::uint16_t>{3, 4}) {
      return success(0, {});
    }
    break;
  case ObjectKind::authenticationAgent:
    // The only agent method the tree answers beyond the shared level 1 ones.
    if (method == std::pair<std::uint16_t, std::uint16_t>{3, 3}) {
      return success(1, ocaString(onboardingState_));
    }
    break;
  }
  // Reached through the break of each case when the kind has no such method.
  return failure(Status::notImplemented);
}

} // namespace dialgrove::fc2emulator
