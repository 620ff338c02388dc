#pragma once
// Focusrite Control 2's object tree as the walk after each secure connection finds it: the role
// of every object and the block that contains it, and the order the objects were found in.
//
// The walk lists the members of every block, breadth first from the root block 100 and each
// block once, asks every member for its class id (one starting 1.1.3 is a block, walked in turn)
// and then for its role; one call at a time on the session's controller. A failed call leaves
// that block without members, that object a leaf, or its role empty. The walk fails as a whole
// only when FC2 does not answer the root block in time (it is hung) or lists more than
// `maxObjects` objects (a peer that keeps listing new blocks would otherwise grow the tables
// without end). Every member list is a line in the diagnostic log. Loop thread only.

#include "companion/OCAController.h"
#include "runtime/Task.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dialgrove {

struct FC2ObjectTree {
  static constexpr std::uint32_t rootBlock = 100;
  // Far above the largest interface's tree, and few enough that a walk stays short and small.
  static constexpr std::size_t maxObjects = 16384;
  // The roles that stay above the root: at most this many make a path.
  static constexpr std::size_t maxRolePath = 12;

  enum class Outcome { walked, notAnswered, tooLarge };
  struct Walk;

  std::map<std::uint32_t, std::string> roles;
  std::map<std::uint32_t, std::uint32_t> parents;
  std::vector<std::uint32_t> objects; // in the order found

  static runtime::Task<Walk> walk(std::shared_ptr<OCAController> oca);

  // Logs the values of the objects whose role is exactly Name, CustomName, Level, Gain, Type or
  // Group, as the getters 4.1, 5.1 and 2.1 answer them. Only logs.
  static runtime::Task<void> dumpValues(std::shared_ptr<OCAController> oca, FC2ObjectTree tree);

  // The low 8 bits of each field of a class id (UInt16 count + UInt16 fields); empty when the
  // count is 0 or the fields do not fit.
  static std::vector<std::uint8_t> parseClassID(std::span<const std::uint8_t> bytes);

  // The role of an object, empty when it has none.
  std::string roleOf(std::uint32_t ono) const;
  std::optional<std::uint32_t> parentOf(std::uint32_t ono) const;
  // The roles from just below the root block down to the object, at most maxRolePath of them.
  std::vector<std::string> rolePath(std::uint32_t ono) const;
  // Some object in `block` whose role is exactly `role`.
  std::optional<std::uint32_t> sibling(std::uint32_t block, const std::string &role) const;
};

struct FC2ObjectTree::Walk {
  Outcome outcome = Outcome::walked;
  FC2ObjectTree tree;
};

} // namespace dialgrove
