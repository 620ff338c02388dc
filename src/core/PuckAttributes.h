#pragma once
// The puck's services and characteristics as 128-bit attribute UUIDs: the one table the puck
// central looks them up by and the simulated puck serves them under.

#include "core/UUID.h"

namespace dialgrove {

struct PuckAttributes {
  UUID bleMIDIService, bleMIDIDataIO, adoptionService, deviceInfo, controlProvision, controlService,
      wifiConfig, wifiStatus, otaConfig, deviceInformationService, modelNumber;

  static const PuckAttributes &standard();
};

} // namespace dialgrove
