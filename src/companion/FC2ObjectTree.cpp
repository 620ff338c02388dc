#include "companion/FC2ObjectTree.h"

#include "companion/FC2LogText.h"
#include "companion/TessalumenDiag.h"
#include "core/Hex.h"
#include "core/OCP1Codec.h"

#include <deque>
#include <set>
#include <utility>

namespace dialgrove {

std::vector<std::uint8_t> FC2ObjectTree::parseClassID(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) {
    return {};
  }
  const std::size_t count = static_cast<std::size_t>(bytes[0]) << 8 | bytes[1];
  if (count == 0 || bytes.size() < 2 + 2 * count) {
    return {};
  }
  std::vector<std::uint8_t> fields(count);
  for (std::size_t i = 0; i < count; ++i) {
    fields[i] = bytes[2 + 2 * i + 1];
  }
  return fields;
}

runtime::Task<FC2ObjectTree::Walk> FC2ObjectTree::walk(std::shared_ptr<OCAController> oca) {
  Walk result;
  FC2ObjectTree &tree = result.tree;
  std::deque<std::uint32_t> queue{rootBlock};
  std::set<std::uint32_t> visited;
  while (!queue.empty()) {
    const std::uint32_t block = queue.front();
    queue.pop_front();
    if (!visited.insert(block).second) {
      continue;
    }
    const auto members = co_await oca->call(block, 3, 5);
    if (!members) {
      TessalumenDiag::log("FC2 GetMembers block=" + std::to_string(block) +
                          " failed: " + members.error().description());
      if (block == rootBlock && members.error().kind() == FC2Error::Kind::timeout) {
        result.outcome = Outcome::notAnswered;
        co_return result;
      }
      continue;
    }
    const auto onos = OCP1::parseMemberList(*members);
    TessalumenDiag::log("FC2 GetMembers block=" + std::to_string(block) + " raw=" + hex(*members) +
                        " parsed=" + FC2LogText::decimalList(onos));
    for (const std::uint32_t member : onos) {
      if (visited.contains(member)) {
        continue;
      }
      if (tree.objects.size() == maxObjects) {
        TessalumenDiag::log("FC2 object walk stopped: more than " + std::to_string(maxObjects) +
                            " objects");
        result.outcome = Outcome::tooLarge;
        co_return result;
      }
      tree.objects.push_back(member);
      tree.parents[member] = block;
      const auto classID = co_await oca->call(member, 1, 1);
      if (!classID) {
        continue;
      }
      const auto fields = parseClassID(*classID);
      if (fields.size() >= 3 && fields[0] == 1 && fields[1] == 1 && fields[2] == 3) {
        queue.push_back(member);
      }
    }
  }
  for (const std::uint32_t ono : tree.objects) {
    const auto role = co_await oca->call(ono, 1, 5);
    tree.roles[ono] = role ? OCP1::readString(*role).value_or("") : "";
  }
  co_return result;
}

runtime::Task<void> FC2ObjectTree::dumpValues(std::shared_ptr<OCAController> oca,
                                              FC2ObjectTree tree) {
  static const std::set<std::string> dumped = {"Name", "CustomName", "Level",
                                               "Gain", "Type",       "Group"};
  static constexpr std::pair<std::uint16_t, std::uint16_t> getters[] = {{4, 1}, {5, 1}, {2, 1}};
  std::set<std::uint32_t> done;
  for (const std::uint32_t ono : tree.objects) {
    const std::string role = tree.roleOf(ono);
    if (!dumped.contains(role) || !done.insert(ono).second) {
      continue;
    }
    std::string results;
    for (const auto &[level, index] : getters) {
      const auto value = co_await oca->call(ono, level, index);
      if (!value) {
        continue;
      }
      std::string result = std::to_string(level) + "." + std::to_string(index) + "=" + hex(*value);
      if (const auto text = OCP1::readString(*value)) {
        result += " str=" + *text;
      }
      if (const auto number = OCP1::readFloat32(*value, 0)) {
        result += " f=" + FC2LogText::shortest(*number);
      }
      results += (results.empty() ? "" : " | ") + result;
    }
    TessalumenDiag::log("FC2 value " + std::to_string(ono) + " " + role + ": " + results);
  }
}

std::string FC2ObjectTree::roleOf(std::uint32_t ono) const {
  const auto it = roles.find(ono);
  return it == roles.end() ? std::string() : it->second;
}

std::optional<std::uint32_t> FC2ObjectTree::parentOf(std::uint32_t ono) const {
  const auto it = parents.find(ono);
  return it == parents.end() ? std::nullopt : std::optional(it->second);
}

std::vector<std::string> FC2ObjectTree::rolePath(std::uint32_t ono) const {
  std::vector<std::string> path;
  if (ono == rootBlock) {
    return path;
  }
  path.push_back(roleOf(ono));
  std::uint32_t current = ono;
  while (path.size() < maxRolePath) {
    const auto parent = parentOf(current);
    if (!parent || *parent == rootBlock) {
      break;
    }
    current = *parent;
    path.insert(path.begin(), roleOf(current));
  }
  return path;
}

std::optional<std::uint32_t> FC2ObjectTree::sibling(std::uint32_t block,
                                                    const std::string &role) const {
  for (const auto &[child, parent] : parents) {
    if (parent != block) {
      continue;
    }
    const auto it = roles.find(child);
    if (it != roles.end() && it->second == role) {
      return child;
    }
  }
  return std::nullopt;
}

} // namespace dialgrove
