#include "core/Model.h"

#include "core/UTF8Text.h"

namespace dialgrove {

namespace {

struct ModelFacts {
  std::string_view caseName;
  std::string_view shortName;
  int preamps;
  int inputs;
  int outputs;
};

constexpr std::array<ModelFacts, 6> facts{{
    {"solo", "Solo", 1, 2, 2},
    {"twoI2", "2i2", 2, 2, 2},
    {"fourI4", "4i4", 2, 4, 4},
    {"sixteenI16", "16i16", 2, 16, 16},
    {"eighteenI16", "18i16", 4, 18, 16},
    {"eighteenI20", "18i20", 8, 18, 20},
}};

const ModelFacts &factsOf(Model model) {
  return facts[static_cast<std::size_t>(model)];
}

constexpr std::uint16_t firstUSBPID = 0x8218;

} // namespace

std::optional<Model> modelFromRawValue(long long rawValue) {
  if (rawValue < 0 || rawValue >= static_cast<long long>(allModels.size())) {
    return std::nullopt;
  }
  return static_cast<Model>(rawValue);
}

std::optional<Model> modelFromUSBPID(std::uint16_t pid) {
  for (Model m : allModels) {
    if (usbPID(m) == pid) {
      return m;
    }
  }
  return std::nullopt;
}

std::optional<Model> modelFromShortName(std::string_view text) {
  const std::string lowered = UTF8Text::asciiLowercased(text);
  for (Model m : allModels) {
    if (UTF8Text::asciiLowercased(shortName(m)) == lowered) {
      return m;
    }
  }
  return std::nullopt;
}

std::optional<Model> modelFromDeviceName(std::string_view deviceName) {
  const std::string lowered = UTF8Text::asciiLowercased(deviceName);
  if (lowered.find("scarlett") == std::string::npos) {
    return std::nullopt;
  }
  for (auto it = allModels.rbegin(); it != allModels.rend(); ++it) {
    if (lowered.find(UTF8Text::asciiLowercased(shortName(*it))) != std::string::npos) {
      return *it;
    }
  }
  return std::nullopt;
}

std::string_view name(Model model) {
  return factsOf(model).caseName;
}

std::optional<Model> modelNamed(std::string_view text) {
  for (Model m : allModels) {
    if (name(m) == text) {
      return m;
    }
  }
  return std::nullopt;
}

std::string_view shortName(Model model) {
  return factsOf(model).shortName;
}

std::string displayName(Model model) {
  std::string out = "Scarlett ";
  out += shortName(model);
  out += " 4th Gen";
  return out;
}

std::uint16_t usbPID(Model model) {
  return static_cast<std::uint16_t>(firstUSBPID + rawValue(model));
}

int preampCount(Model model) {
  return factsOf(model).preamps;
}

int inputCount(Model model) {
  return factsOf(model).inputs;
}

int outputCount(Model model) {
  return factsOf(model).outputs;
}

} // namespace dialgrove
