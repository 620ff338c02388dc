// Feeds the input to every JSON decoder of the adoption and control services: the records the
// puck sends and the commands it receives. A record that decodes must survive its own encoding
// unchanged, the values derived from it must stay in range, and a command written again must
// read back as the same bytes.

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

// Encoding may legitimately refuse (limits, blank host id); when it does not, writing what was
// read back gives the same bytes again.
template <class Command, class Encode>
void stableEncoding(const Command &command, Encode encode) {
  const auto first = encode(command);
  if (!first) {
    return;
  }
  const auto read = Command::decode(std::span<const std::uint8_t>(*first));
  if (!read) {
    std::abort();
  }
  const auto second = encode(*read);
  if (!second || *second != *first) {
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

  if (const auto command = ProvisionCommand::decode(input)) {
    stableEncoding(*command, [](const ProvisionCommand &c) { return c.encodeJSON(); });
  }
  if (const auto command = PuckWiFiConfigCommand::decode(input)) {
    stableEncoding(*command, [](const PuckWiFiConfigCommand &c) { return c.encode(); });
  }
  if (const auto command = PuckOTAConfigCommand::decode(input)) {
    const auto bytes = command->encode();
    if (!bytes || PuckOTAConfigCommand::decode(std::span<const std::uint8_t>(*bytes)) != *command) {
      std::abort();
    }
  }

  (void)PuckHardwareModel::parseModelNumberString(input);
  return 0;
}
