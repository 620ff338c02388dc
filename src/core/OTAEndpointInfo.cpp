#include "core/OTAEndpointInfo.h"

namespace dialgrove {

using nlohmann::json;

std::optional<Model> OTAEndpointInfo::scarlettModel() const {
  return modelFromShortName(model);
}

Expected<OTAEndpointInfo, PuckJSONError>
OTAEndpointInfo::decode(std::span<const std::uint8_t> data) {
  return PuckJSON::decodeRecord<OTAEndpointInfo>(data, [](PuckJSON::ObjectReader &r) {
    OTAEndpointInfo info;
    info.product = r.requiredString("product");
    info.version = r.requiredString("version");
    info.slot = r.requiredString("slot");
    info.model = r.requiredString("model");
    info.adopted = r.requiredBool("adopted");
    info.hw = r.optionalString("hw");
    return info;
  });
}

Expected<std::vector<std::uint8_t>, PuckJSONError> OTAEndpointInfo::encodeJSON() const {
  json object = {{"product", product},
                 {"version", version},
                 {"slot", slot},
                 {"model", model},
                 {"adopted", adopted}};
  PuckJSON::putOptional(object, "hw", hw);
  return PuckJSON::encode(object, PuckJSON::Slashes::plain);
}

} // namespace dialgrove
