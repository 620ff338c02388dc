/*
 * Sorts the objects of a walked tree into the groups that drive the knob's controls. The mixes are
 * read and ordered first, because the primary mix must be known before an object can be judged by
 * its place. Each object is then tried by its role text, and what the text leaves open is looked
 * up in the primary mix. Reading a name suspends, so readMixes and classify each hold their own
 * copy of the tree.
 */
#include "companion/FC2RoleClassifier.h"

#include "companion/FC2LogText.h"
#include "companion/TessalumenDiag.h"
#include "core/BLEMIDIHostEncoder.h"
#include "core/OCP1Codec.h"
#include "core/UTF8Text.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>

namespace dialgrove {

namespace {

using OCA = std::shared_ptr<OCAController>;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The empty case needs its own test: all_of is true for an empty range, so an empty role would
// pass for a mix.
bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A role made of digits read as a number; what does not fit counts as 0.
std::uint64_t roleNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The string of a "Name" object; empty when there is none or it cannot be read.
runtime::Task<std::string> readName(OCA oca, std::optional<std::uint32_t> ono) {
  if (!ono) {
    co_return std::string();
  }
  const auto value = co_await oca->call(*ono, 5, 1);
  // A failed call and an undecodable reply both become an empty name, which matches no name test,
  // so classification carries on with the next object.
  co_return value ? OCP1::readString(*value).value_or("") : std::string();
}

enum class ByRole { none, playbackMute, dim, playbackGain, other };

// What an object's role text alone makes of it; `other` leaves it to its place in the mixes.
ByRole byRoleText(const std::string &role) {
  const std::string r = UTF8Text::asciiLowercased(role);
  if (contains(r, "playback") || contains(r, "main out") || contains(r, "monitor")) {
    // Order decides when several words appear: "Monitor Mute Level" is a mute, since mute is
    // tested before dim and dim before gain.
    if (contains(r, "mute")) {
      return ByRole::playbackMute;
    }
    if (contains(r, "dim")) {
      return ByRole::dim;
    }
    if (contains(r, "gain") || contains(r, "level")) {
      return ByRole::playbackGain;
    }
    // Unlike `other`, this answer is final: "Monitor Preset" is dropped here and its place in the
    // mixes is never looked at.
    return ByRole::none;
  }
  return contains(r, "dim") ? ByRole::dim : ByRole::other;
}

// A "Gain" or "Mute" four levels down in the primary mix (Mixes / mix / any block / input block /
// object), chosen by its input block's name.
runtime::Task<void> classifyInPrimaryMix(OCA oca, const FC2ObjectTree &tree, std::uint32_t ono,
                                         const std::string &role, std::uint32_t primary,
                                         FC2ControlObjects &controls) {
  if (role != "Gain" && role != "Mute") {
    co_return;
  }
  const auto path = tree.rolePath(ono);
  const auto parent = tree.parentOf(ono);
  const auto grandparent = parent ? tree.parentOf(*parent) : std::nullopt;
  const auto greatGrandparent = grandparent ? tree.parentOf(*grandparent) : std::nullopt;
  // The last test also guards the `*parent` below: a missing ancestor leaves greatGrandparent
  // empty, and an empty optional never equals a number, so past this check parent has a value.
  if (path.size() <= 3 || path.front() != "Mixes" || greatGrandparent != primary) {
    co_return;
  }
  const std::string name =
      UTF8Text::asciiLowercased(co_await readName(oca, tree.sibling(*parent, "Name")));
  if (role == "Gain") {
    if (name.starts_with("playback 1")) {
      controls.playbackGain.insert(ono);
    } else if (name.starts_with("analogue 1")) {
      controls.analogueGain[ono] = BLEMIDIHostEncoder::analogue1LevelCC;
    } else if (name.starts_with("analogue 2")) {
      controls.analogueGain[ono] = BLEMIDIHostEncoder::analogue2LevelCC;
    }
  } else if (name.starts_with("playback 1")) {
    controls.playbackMute.insert(ono);
  }
}

} // namespace

std::set<std::uint32_t> FC2ControlObjects::all() const {
  std::set<std::uint32_t> out;
  out.insert(playbackGain.begin(), playbackGain.end());
  out.insert(playbackMute.begin(), playbackMute.end());
  out.insert(dim.begin(), dim.end());
  for (const auto &entry : analogueGain) {
    out.insert(entry.first);
  }
  return out;
}

namespace FC2RoleClassifier {

// The tree is taken by value because siblings are still looked up after the first suspension, when
// the caller's tree may have changed.
runtime::Task<std::vector<Mix>> readMixes(OCA oca, FC2ObjectTree tree) {
  std::vector<Mix> mixes;
  for (const auto &[child, parent] : tree.parents) {
    const auto parentRole = tree.roles.find(parent);
    const auto childRole = tree.roles.find(child);
    if (parentRole == tree.roles.end() || parentRole->second != "Mixes" ||
        childRole == tree.roles.end() || !allDigits(childRole->second)) {
      continue;
    }
    mixes.push_back({child, childRole->second, {}});
  }
  for (Mix &mix : mixes) {
    mix.name = co_await readName(oca, tree.sibling(mix.ono, "Name"));
  }
  // Comparing numbers puts mix 2 before mix 10, which text order would reverse. Equal numbers,
  // such as "1" and "01", keep the order they were found in.
  std::stable_sort(mixes.begin(), mixes.end(), [](const Mix &a, const Mix &b) {
    return roleNumber(a.role) < roleNumber(b.role);
  });
  co_return mixes;
}

// Expects the order readMixes returns, since the first match wins and the front is the fallback.
// Mixes 1 "Main" and 3 "Direct Out" give 3; if neither name could be read, the answer is 1.
std::optional<std::uint32_t> primaryMix(const std::vector<Mix> &mixes) {
  for (const Mix &mix : mixes) {
    if (contains(UTF8Text::asciiLowercased(mix.name), "direct")) {
      return mix.ono;
    }
  }
  if (mixes.empty()) {
    return std::nullopt;
  }
  return mixes.front().ono;
}

runtime::Task<FC2ControlObjects> classify(OCA oca, FC2ObjectTree tree) {
  const std::vector<Mix> mixes = co_await readMixes(oca, tree);
  const auto primary = primaryMix(mixes);
  TessalumenDiag::log(mixesLine(mixes, primary));

  FC2ControlObjects controls;
  for (const auto &[ono, role] : tree.roles) {
    switch (byRoleText(role)) {
    case ByRole::none:
      break;
    case ByRole::playbackMute:
      controls.playbackMute.insert(ono);
      break;
    case ByRole::dim:
      controls.dim.insert(ono);
      break;
    case ByRole::playbackGain:
      controls.playbackGain.insert(ono);
      break;
    case ByRole::other:
      // Without a primary mix there is no place to judge by, so these objects stay out of the
      // result.
      if (primary) {
        co_await classifyInPrimaryMix(oca, tree, ono, role, *primary, controls);
      }
      break;
    }
  }
  TessalumenDiag::log(classifiedLine(controls));
  co_return controls;
}

// Two mixes, the second with an empty name, read: FC2 mixes: 12=1 'Direct', 15=2 '' primary=12.
std::string mixesLine(const std::vector<Mix> &mixes, std::optional<std::uint32_t> primary) {
  std::string list;
  for (const Mix &mix : mixes) {
    list += (list.empty() ? "" : ", ") + std::to_string(mix.ono) + "=" + mix.role + " '" +
            mix.name + "'";
  }
  return "FC2 mixes: " + list + " primary=" + (primary ? std::to_string(*primary) : "none");
}

std::string classifiedLine(const FC2ControlObjects &controls) {
  return "FC2 classified playbackGain=" + FC2LogText::decimalList(controls.playbackGain) +
         " playbackMute=" + FC2LogText::decimalList(controls.playbackMute) +
         " dim=" + FC2LogText::decimalList(controls.dim) +
         " analogue=" + FC2LogText::ccMap(controls.analogueGain);
}

} // namespace FC2RoleClassifier

} // namespace dialgrove
