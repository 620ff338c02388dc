#include "core/PuckDeviceInfo.h"

namespace dialgrove {

using nlohmann::json;

std::optional<Model> PuckDeviceInfo::scarlettModel() const {
  return modelFromRawValue(model);
}

Expected<PuckDeviceInfo, PuckJSONError> PuckDeviceInfo::decode(std::span<const std::uint8_t> data) {
  return PuckJSON::decodeRecord<PuckDeviceInfo>(data, [](PuckJSON::ObjectReader &r) {
    PuckDeviceInfo info;
    info.v = r.requiredString("v");
    info.adopted = r.requiredBool("adopted");
    info.model = r.requiredInteger("model");
    info.host = r.requiredString("host");
    info.slot = r.requiredString("slot");
    info.hw = r.optionalString("hw");
    return info;
  });
}

Expected<std::vector<std::uint8_t>, PuckJSONError> PuckDeviceInfo::encodeJSON() const {
  json object = {{"v", v}, {"adopted", adopted}, {"model", model}, {"host", host}, {"slot", slot}};
  PuckJSON::putOptional(object, "hw", hw);
  return PuckJSON::encode(object, PuckJSON::Slashes::plain);
}

} // namespace dialgrove
