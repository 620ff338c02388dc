// Feeds the input, as the puck would send it, to every JSON record decoder of the adoption and
// control services. A record that decodes must survive its own encoding unchanged, and the
// values derived from it must stay in range.

#include "core/AdoptionProtocol.h"
#include "core/ControlGATTProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

template <class Record>
void roundTrip(const Record &record) {
  const auto encoded = record.encodeJSON();
  if (!encoded) {
    std::abort(); // decoded texts are valid UTF-8, so they can always be written back
  }
  const auto again = Record::decode(std::span<const std::uint8_t>(*encoded));
  if (!again || !(*again == record)) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace dialgrove;
  const std::span<const std::uint8_t> input(data, size);

  if (const auto info = PuckDeviceInfo::decode(input)) {
    (void)info->scarlettModel();
    roundTrip(*info);
  } else if (info.error().description.empty()) {
    std::abort();
  }

  if (const auto info = OTAEndpointInfo::decode(input)) {
    (void)info->scarlettModel();
    roundTrip(*info);
  }

  if (const auto status = PuckWiFiStatus::decode(input)) {
    if (status->summaryLabel().empty()) {
      std::abort();
    }
    (void)status->isConnected();
    roundTrip(*status);
  }

  if (const auto status = PuckOTAStatus::decode(input)) {
    const double f = status->progressFraction();
    if (!(f >= 0.0 && f <= 1.0)) {
      std::abort();
    }
    (void)status->otaMode();
    (void)status->isBusy();
    (void)status->isUpdateAvailable();
    roundTrip(*status);
  }

  (void)PuckHardwareModel::parseModelNumberString(input);
  return 0;
}
