#pragma once
// JSON plumbing shared by the records and commands exchanged with the puck's two custom services.
// Reading: the bytes must hold one JSON object; unknown keys are ignored, a missing or null
// optional key reads as absent, and a missing required key or a wrong type is an error. Writing:
// compact, keys sorted by name, UTF-8 kept as is.

#include "core/Expected.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove {

// Why a puck JSON text could not be read or written; for malformed JSON it carries the parser's
// own description.
struct PuckJSONError {
  std::string description;
  friend bool operator==(const PuckJSONError &, const PuckJSONError &) = default;
};

namespace PuckJSON {

// Parses the bytes; anything but a JSON object at the top is an error.
Expected<nlohmann::json, PuckJSONError> parseObject(std::span<const std::uint8_t> bytes);

// Reads typed fields of one object and remembers the first failure, so a decoder can read every
// field and then check once. After a failure the values returned are defaults and must not be used.
class ObjectReader {
public:
  explicit ObjectReader(const nlohmann::json &object) : object_(object) {}

  std::string requiredString(const char *key);
  std::optional<std::string> optionalString(const char *key);
  bool requiredBool(const char *key);
  std::int64_t requiredInteger(const char *key);
  std::optional<std::int64_t> optionalInteger(const char *key);

  const std::optional<PuckJSONError> &error() const { return error_; }

private:
  const nlohmann::json *find(const char *key, bool required);
  void fail(std::string description);

  const nlohmann::json &object_;
  std::optional<PuckJSONError> error_;
};

enum class Slashes {
  plain,   // "/" written as is
  escaped, // "/" written as "\/"
};

// Compact JSON of the value with keys sorted; fails on text that is not valid UTF-8.
Expected<std::vector<std::uint8_t>, PuckJSONError> encode(const nlohmann::json &value,
                                                          Slashes slashes);

// Writes the key only when the value is present.
template <class T>
void putOptional(nlohmann::json &object, const char *key, const std::optional<T> &value) {
  if (value) {
    object[key] = *value;
  }
}

// Decodes one record: parses the object, lets `read` fill the record from an ObjectReader, and
// returns the reader's first failure instead of a partial record.
template <class Record, class Read>
Expected<Record, PuckJSONError> decodeRecord(std::span<const std::uint8_t> bytes, Read read) {
  auto object = parseObject(bytes);
  if (!object) {
    return Unexpected(object.error());
  }
  ObjectReader reader(*object);
  Record record = read(reader);
  if (reader.error()) {
    return Unexpected(*reader.error());
  }
  return record;
}

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

} // namespace PuckJSON
} // namespace dialgrove
