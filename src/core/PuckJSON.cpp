#include "core/PuckJSON.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dialgrove::PuckJSON {

namespace {

std::string typeName(const nlohmann::json &value) {
  return value.type_name();
}

std::string quoted(const char *key) {
  return std::string("\"") + key + "\"";
}

} // namespace

Expected<nlohmann::json, PuckJSONError> parseObject(std::span<const std::uint8_t> bytes) {
  // The JSON reader takes a NUL byte for the end of the text and would accept whatever follows
  // it; a NUL can never stand in valid JSON outside a string, nor raw inside one.
  if (const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0}); nul != bytes.end()) {
    return Unexpected(PuckJSONError{"a NUL byte at offset " + std::to_string(nul - bytes.begin()) +
                                    " is not JSON"});
  }
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception &e) {
    return Unexpected(PuckJSONError{e.what()});
  }
  if (!parsed.is_object()) {
    return Unexpected(PuckJSONError{"expected a JSON object, found " + typeName(parsed)});
  }
  return parsed;
}

void ObjectReader::fail(std::string description) {
  if (!error_) {
    error_ = PuckJSONError{std::move(description)};
  }
}

const nlohmann::json *ObjectReader::find(const char *key, bool required) {
  const auto it = object_.find(key);
  if (it == object_.end() || (!required && it->is_null())) {
    if (required) {
      fail("missing key " + quoted(key));
    }
    return nullptr;
  }
  return &*it;
}

std::string ObjectReader::requiredString(const char *key) {
  const nlohmann::json *v = find(key, true);
  if (v == nullptr) {
    return {};
  }
  if (!v->is_string()) {
    fail("key " + quoted(key) + " must be a string, found " + typeName(*v));
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> ObjectReader::optionalString(const char *key) {
  const nlohmann::json *v = find(key, false);
  if (v == nullptr) {
    return std::nullopt;
  }
  if (!v->is_string()) {
    fail("key " + quoted(key) + " must be a string, found " + typeName(*v));
    return std::nullopt;
  }
  return v->get<std::string>();
}

bool ObjectReader::requiredBool(const char *key) {
  const nlohmann::json *v = find(key, true);
  if (v == nullptr) {
    return false;
  }
  if (!v->is_boolean()) {
    fail("key " + quoted(key) + " must be a boolean, found " + typeName(*v));
    return false;
  }
  return v->get<bool>();
}

std::optional<std::int64_t> ObjectReader::optionalInteger(const char *key) {
  const nlohmann::json *v = find(key, false);
  if (v == nullptr) {
    return std::nullopt;
  }
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    return v->get<std::int64_t>();
  }
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  } else if (v->is_number_float()) {
    // A whole number written with a fraction or exponent (2.0, 1e2) is still that integer.
    const double d = v->get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) {
      return static_cast<std::int64_t>(d);
    }
  }
  fail("key " + quoted(key) + " must be an integer, found " +
       (v->is_number() ? v->dump() : typeName(*v)));
  return std::nullopt;
}

std::int64_t ObjectReader::requiredInteger(const char *key) {
  if (find(key, true) == nullptr) {
    return 0;
  }
  const auto parsed = optionalInteger(key);
  if (!parsed) {
    // A null required value is not caught by optionalInteger, which treats null as absent.
    fail("key " + quoted(key) + " must be an integer, found null");
    return 0;
  }
  return *parsed;
}

Expected<std::vector<std::uint8_t>, PuckJSONError> encode(const nlohmann::json &value,
                                                          Slashes slashes) {
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::type_error &e) {
    // 316 is the writer's "invalid UTF-8 byte"; say it in words a user can act on.
    return Unexpected(PuckJSONError{e.id == 316 ? std::string("a text is not valid UTF-8")
                                                : std::string(e.what())});
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size());
  for (char c : text) {
    // Outside strings compact JSON never holds "/", so every one of them is inside a string.
    if (c == '/' && slashes == Slashes::escaped) {
      out.push_back('\\');
    }
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

} // namespace dialgrove::PuckJSON
