#pragma once
// The AES70 object tree the stand-in serves, shaped like a Scarlett 4th Gen interface's in
// Focusrite Control 2: root block 100, a "Mixes" block whose numbered mixes have "Name" objects
// ("Direct Monitor" first), input blocks "Analogue 1", "Analogue 2" and "Playback 1-2" with their
// gains and mutes, a "Dim" switch, the subscription manager (ONo 4) and the authentication agent
// (ONo 4096).
//
// `answer` runs one command against the tree and says what it changed; it never throws, and a
// malformed or unsupported request gets a non-zero OCA status, never silence, so a controller
// walking the tree is never stalled by it. Single-threaded.

#include "tools/fc2-emulator/OCP1ServerCodec.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::fc2emulator {

enum class ObjectKind {
  block,
  name,           // string actuator: the name of a mix or an input
  gain,           // gain in dB
  mute,           // mute state
  booleanSetting, // a switch such as dim
  subscriptionManager,
  authenticationAgent,
};

struct TreeObject {
  std::uint32_t ono = 0;
  ObjectKind kind = ObjectKind::block;
  std::vector<std::uint16_t> classID;
  std::string role;
  std::uint32_t parent = 0; // 0 for objects outside the tree
  std::vector<std::uint32_t> members;
  std::string text;  // name objects
  float gain = 0.0f; // gain objects, dB
  bool on = false;   // mute: muted; boolean setting: on
};

// One AddSubscription (or RemoveSubscription) request as the controller sent it.
struct Subscription {
  std::uint32_t emitter = 0;
  std::uint16_t eventLevel = 0;
  std::uint16_t eventIndex = 0;
  std::uint32_t subscriber = 0;
  std::uint16_t subscriberLevel = 0;
  std::uint16_t subscriberIndex = 0;
  std::vector<std::uint8_t> context;
  std::uint8_t deliveryMode = 0;

  // Same emitter, event and subscriber method: what RemoveSubscription matches on.
  bool sameTarget(const Subscription &other) const;
};

struct Answer {
  OCP1ServerCodec::Status status = OCP1ServerCodec::Status::ok;
  std::uint8_t parameterCount = 0;
  std::vector<std::uint8_t> parameters;
  std::optional<std::uint32_t> changed; // an object whose value a setter changed
  std::optional<Subscription> subscribed;
  std::optional<Subscription> unsubscribed;
};

class ObjectTree {
public:
  static constexpr std::uint32_t rootONo = 100;
  static constexpr std::uint32_t subscriptionManagerONo = 4;
  static constexpr std::uint32_t authenticationAgentONo = 4096;

  // The standard layout described above.
  ObjectTree();

  Answer answer(const OCP1ServerCodec::Command &command);

  const TreeObject *find(std::uint32_t ono) const;

  // The ONo a script names: a number, or one of the aliases playback, analogue1, analogue2 (their
  // gain or mute in the primary mix, by `kind`) and dim. nullopt when nothing matches.
  std::optional<std::uint32_t> resolve(std::string_view name, ObjectKind kind) const;

  // Value changes made from the script. False when the object is missing or of another kind.
  bool setGain(std::uint32_t ono, float decibels);
  bool setOn(std::uint32_t ono, bool on); // mutes and boolean settings
  bool setText(std::uint32_t ono, std::string text);

  // The event data of a property-changed event carrying the object's current value: property id,
  // value, change type 1 (current value changed).
  std::vector<std::uint8_t> propertyChangedEventData(std::uint32_t ono) const;

  // The onboarding state the agent reports ("ready", "scanning", ...).
  void setOnboardingState(std::string state) { onboardingState_ = std::move(state); }
  const std::string &onboardingState() const { return onboardingState_; }

private:
  TreeObject &add(std::uint32_t ono, ObjectKind kind, std::string role, std::uint32_t parent);
  void addMix(std::uint32_t base, std::string role, std::string name);

  std::map<std::uint32_t, TreeObject> objects_;
  std::string onboardingState_ = "ready";
};

} // namespace dialgrove::fc2emulator
