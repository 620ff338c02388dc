/*
 * Settings text becomes a JSON object through parse, is read and changed by key, and becomes text
 * again through serialize. parse runs the size and nesting checks on the raw text before any JSON
 * tree is built, and fills object_ only when the result is an object, which the keyed access
 * relies on. Reads go through find, and a typed read treats a missing key and a value of another
 * type alike. The setters add the key or replace what it held, whatever its type.
 */
#include "core/DefaultsDocument.h"

#include <limits>
#include <utility>

namespace dialgrove {

Expected<DefaultsDocument, std::string> DefaultsDocument::parse(std::string_view text) {
  if (text.size() > maxTextBytes) {
    return Unexpected(std::string("file is larger than ") + std::to_string(maxTextBytes) +
                      " bytes");
  }
  if (!withinNestingLimit(text)) {
    return Unexpected(std::string("nested deeper than ") + std::to_string(maxNestingDepth) +
                      " levels");
  }
  // The final false turns parse exceptions off, so malformed text comes back as a discarded value,
  // which has to be tested before anything else is asked of it.
  nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) {
    return Unexpected(std::string("not valid JSON"));
  }
  if (!parsed.is_object()) {
    return Unexpected(std::string("not a JSON object"));
  }
  DefaultsDocument document;
  document.object_ = std::move(parsed);
  return document;
}

bool DefaultsDocument::withinNestingLimit(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      // The character after a backslash is skipped unread, so an escaped quote does not end the
      // string and a bracket behind it is still text.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
    case '"':
      inString = true;
      break;
    case '[':
    case '{':
      if (++depth > maxDepth) {
        return false;
      }
      break;
    case ']':
    case '}':
      // Unbalanced text can reach this point. Without the test, "]][" would wrap the unsigned
      // counter and be reported as too deep.
      if (depth > 0) {
        --depth;
      }
      break;
    default:
      break;
    }
  }
  return true;
}

std::string DefaultsDocument::serialize() const {
  return object_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The pointer leads into object_, so it must not be kept across a removal of the key or the end of
// the document.
const nlohmann::json *DefaultsDocument::find(std::string_view key) const {
  const auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::optional<bool> DefaultsDocument::boolValue(std::string_view key) const {
  const nlohmann::json *value = find(key);
  if (value == nullptr || !value->is_boolean()) {
    return std::nullopt;
  }
  return value->get<bool>();
}

std::optional<std::int64_t> DefaultsDocument::integerValue(std::string_view key) const {
  const nlohmann::json *value = find(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  // is_number_integer is also true for unsigned values, so this case must come first.
  // 9223372036854775808 is one above the int64 maximum and reads as absent instead of turning
  // negative. A number such as 3.0 is a float and is absent too.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

std::optional<std::string> DefaultsDocument::stringValue(std::string_view key) const {
  const nlohmann::json *value = find(key);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

bool DefaultsDocument::contains(std::string_view key) const {
  return find(key) != nullptr;
}

std::vector<std::string> DefaultsDocument::keys() const {
  std::vector<std::string> result;
  result.reserve(object_.size());
  // nlohmann::json keeps its objects in an ordered map, so the keys come out sorted, not in file
  // or insertion order.
  for (auto it = object_.begin(); it != object_.end(); ++it) {
    result.push_back(it.key());
  }
  return result;
}

void DefaultsDocument::setBool(std::string_view key, bool value) {
  object_[std::string(key)] = value;
}

void DefaultsDocument::setInteger(std::string_view key, std::int64_t value) {
  object_[std::string(key)] = value;
}

void DefaultsDocument::setString(std::string_view key, std::string_view value) {
  object_[std::string(key)] = std::string(value);
}

void DefaultsDocument::setRaw(std::string_view key, nlohmann::json value) {
  object_[std::string(key)] = std::move(value);
}

std::optional<nlohmann::json> DefaultsDocument::rawValue(std::string_view key) const {
  const nlohmann::json *value = find(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  return *value;
}

void DefaultsDocument::remove(std::string_view key) {
  const auto it = object_.find(key);
  // Erasing the end iterator is not allowed, so removing an unknown key does nothing.
  if (it != object_.end()) {
    object_.erase(it);
  }
}

} // namespace dialgrove
