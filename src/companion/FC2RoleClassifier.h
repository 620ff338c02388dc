#pragma once
// Which of Focusrite Control 2's objects drive which knob control, decided from the walked tree:
// the mixes and the primary one (the first whose name mentions "direct", else the lowest
// numbered), then every object by its role text (playback / main out / monitor with mute, dim,
// gain or level; dim alone), and the gains and mutes of the primary mix's inputs by their input
// block's name (playback 1, analogue 1, analogue 2). Names are read from FC2 (GetSetting 5.1 on a
// "Name" object) one call at a time; a failed read is an empty name. The mixes and the result
// are lines in the diagnostic log. Loop thread only.

#include "companion/FC2ObjectTree.h"
#include "companion/OCAController.h"
#include "runtime/Task.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dialgrove {

// The objects whose values the knob mirrors.
struct FC2ControlObjects {
  std::set<std::uint32_t> playbackGain;               // CC 28
  std::set<std::uint32_t> playbackMute;               // CC 49
  std::set<std::uint32_t> dim;                        // CC 87
  std::map<std::uint32_t, std::uint8_t> analogueGain; // each with its CC, 20 or 21

  // Every object above, once.
  std::set<std::uint32_t> all() const;
};

namespace FC2RoleClassifier {

struct Mix {
  std::uint32_t ono = 0;
  std::string role; // digits: the mix's number
  std::string name;
};

// The mix blocks (children of "Mixes" whose roles are digits) with their names, in numeric order.
runtime::Task<std::vector<Mix>> readMixes(std::shared_ptr<OCAController> oca, FC2ObjectTree tree);
// The first mix whose name mentions "direct" (any letter case), else the first.
std::optional<std::uint32_t> primaryMix(const std::vector<Mix> &mixes);

// The objects for the knob's controls; logs the mixes and the result.
runtime::Task<FC2ControlObjects> classify(std::shared_ptr<OCAController> oca, FC2ObjectTree tree);

// The log lines: "FC2 mixes: ..." and "FC2 classified ...".
std::string mixesLine(const std::vector<Mix> &mixes, std::optional<std::uint32_t> primary);
std::string classifiedLine(const FC2ControlObjects &controls);

} // namespace FC2RoleClassifier

} // namespace dialgrove
