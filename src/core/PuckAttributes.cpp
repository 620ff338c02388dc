#include "core/PuckAttributes.h"

#include "core/TessalumenControlUUID.h"
#include "core/TessalumenUUID.h"

#include <string_view>

namespace dialgrove {

namespace {
// The table's texts are constants of this program: each one parses.
UUID attribute(std::string_view text) {
  return *UUID::parseAttribute(text);
}
} // namespace

const PuckAttributes &PuckAttributes::standard() {
  static const PuckAttributes table{
      attribute(TessalumenUUID::bleMIDIService),
      attribute(TessalumenUUID::bleMIDIDataIO),
      attribute(TessalumenUUID::adoptionService),
      attribute(TessalumenUUID::deviceInfo),
      attribute(TessalumenUUID::controlProvision),
      attribute(TessalumenControlUUID::service),
      attribute(TessalumenControlUUID::wifiConfig),
      attribute(TessalumenControlUUID::wifiStatus),
      attribute(TessalumenControlUUID::otaConfig),
      attribute(BLEDeviceInformationUUID::service),
      attribute(BLEDeviceInformationUUID::modelNumberString),
  };
  return table;
}

} // namespace dialgrove
