#pragma once
// The user defaults database as one JSON object: reverse-DNS keys mapped to booleans, integers
// and texts. Values of other JSON types (written by hand or by a later version) are kept as they
// are so that a write never drops them; typed reads of such a value, or of a value of another
// type, give absent.

#include "core/Expected.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove {

class DefaultsDocument {
public:
  // Larger files are not read: a defaults database never grows this big unless it is damaged.
  static constexpr std::size_t maxTextBytes = 8 * 1024 * 1024;
  // Deeper arrays and objects are not read: settings are flat, and a deeply nested value would
  // exhaust the stack of the (recursive) serializer on the next write.
  static constexpr std::size_t maxNestingDepth = 64;

  DefaultsDocument() = default;

  // The document in `text`, or why it is unreadable (not JSON, not an object, too large, nested
  // deeper than maxNestingDepth).
  static Expected<DefaultsDocument, std::string> parse(std::string_view text);

  // False when the JSON text `text` opens more than `maxDepth` arrays and objects inside each
  // other. Only brackets outside strings count; the text need not be valid JSON. For other small
  // JSON files that are read back and rewritten, such as the key file.
  static bool withinNestingLimit(std::string_view text, std::size_t maxDepth = maxNestingDepth);

  // Compact JSON with sorted keys and a final newline, never larger than needed, so that what was
  // read within maxTextBytes is in general written back within it; texts that are not valid
  // UTF-8 have their bad bytes replaced so the output always parses again.
  std::string serialize() const;

  std::optional<bool> boolValue(std::string_view key) const;
  std::optional<std::int64_t> integerValue(std::string_view key) const;
  std::optional<std::string> stringValue(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::vector<std::string> keys() const;

  void setBool(std::string_view key, bool value);
  void setInteger(std::string_view key, std::int64_t value);
  void setString(std::string_view key, std::string_view value);
  // Stores any JSON value; used to carry over values this version does not interpret.
  void setRaw(std::string_view key, nlohmann::json value);
  std::optional<nlohmann::json> rawValue(std::string_view key) const;
  void remove(std::string_view key);

  bool operator==(const DefaultsDocument &other) const { return object_ == other.object_; }

private:
  const nlohmann::json *find(std::string_view key) const;

  nlohmann::json object_ = nlohmann::json::object();
};

} // namespace dialgrove
