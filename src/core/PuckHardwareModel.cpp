#include "core/PuckHardwareModel.h"

#include "core/UTF8Text.h"

#include <cstddef>

namespace dialgrove {

namespace PuckHardwareModel {

std::optional<std::string> parseModelNumberString(std::span<const std::uint8_t> data) {
  if (!UTF8Text::isValid(data)) {
    return std::nullopt;
  }
  const std::string_view text(reinterpret_cast<const char *>(data.data()), data.size());
  std::string trimmed = UTF8Text::trimWhitespaceAndNewlines(text, true);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return trimmed;
}

std::optional<std::string>
parseModelNumberString(const std::optional<std::vector<std::uint8_t>> &data) {
  if (!data) {
    return std::nullopt;
  }
  return parseModelNumberString(std::span<const std::uint8_t>(*data));
}

std::optional<std::string> clean(const std::optional<std::string> &text) {
  if (!text) {
    return std::nullopt;
  }
  std::string trimmed = UTF8Text::trimWhitespaceAndNewlines(*text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return trimmed;
}

std::optional<std::string> resolve(const std::optional<std::string> &disModelNumber,
                                   const std::optional<std::string> &deviceInfoHW,
                                   const std::optional<std::string> &otaInfoHW, bool isConnected) {
  for (const auto *candidate : {&disModelNumber, &deviceInfoHW, &otaInfoHW}) {
    if (auto cleaned = clean(*candidate)) {
      return cleaned;
    }
  }
  if (isConnected) {
    return std::string(defaultModel);
  }
  return std::nullopt;
}

std::string metadataLine(const std::optional<std::string> &model,
                         const std::optional<std::string> &firmwareVersion,
                         const std::optional<std::string> &slot) {
  std::vector<std::string> parts;
  if (auto m = clean(model)) {
    parts.push_back(*m);
  }
  if (auto v = clean(firmwareVersion)) {
    parts.push_back("v" + *v);
  }
  if (auto s = clean(slot)) {
    parts.push_back(*s);
  }
  std::string line;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      line += " \u00B7 ";
    }
    line += parts[i];
  }
  return line;
}

} // namespace PuckHardwareModel

} // namespace dialgrove
