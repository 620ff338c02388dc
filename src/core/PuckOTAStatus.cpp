#include "core/PuckOTAStatus.h"

#include "core/UTF8Text.h"

namespace dialgrove {

using nlohmann::json;

PuckOTAMode PuckOTAStatus::otaMode() const {
  return mode && UTF8Text::asciiLowercased(*mode) == "auto" ? PuckOTAMode::automatic
                                                            : PuckOTAMode::notify;
}

bool PuckOTAStatus::isBusy() const {
  const std::string lowered = UTF8Text::asciiLowercased(state);
  return lowered == "checking" || lowered == "downloading" || lowered == "verifying" ||
         lowered == "rebooting";
}

bool PuckOTAStatus::isUpdateAvailable() const {
  return UTF8Text::asciiLowercased(state) == "available";
}

double PuckOTAStatus::progressFraction() const {
  if (!progress || *progress <= 0) {
    return 0.0;
  }
  if (*progress >= 100) {
    return 1.0;
  }
  return static_cast<double>(*progress) / 100.0;
}

Expected<PuckOTAStatus, PuckJSONError> PuckOTAStatus::decode(std::span<const std::uint8_t> data) {
  return PuckJSON::decodeRecord<PuckOTAStatus>(data, [](PuckJSON::ObjectReader &r) {
    PuckOTAStatus status;
    status.current = r.optionalString("current");
    status.latest = r.optionalString("latest");
    status.mode = r.optionalString("mode");
    status.state = r.requiredString("state");
    status.progress = r.optionalInteger("progress");
    status.error = r.optionalString("error");
    return status;
  });
}

Expected<std::vector<std::uint8_t>, PuckJSONError> PuckOTAStatus::encodeJSON() const {
  json object = {{"state", state}};
  PuckJSON::putOptional(object, "current", current);
  PuckJSON::putOptional(object, "latest", latest);
  PuckJSON::putOptional(object, "mode", mode);
  PuckJSON::putOptional(object, "progress", progress);
  PuckJSON::putOptional(object, "error", error);
  return PuckJSON::encode(object, PuckJSON::Slashes::plain);
}

} // namespace dialgrove
