// Feeds the input to every JSON decoder of the adoption and control services: the records the
// puck sends and the commands it receives. A record that decodes must survive its own encoding
// unchanged, the values derived from it must stay in range, and a command written again must
// read back as what the encoder promises to send.

#include "core/AdoptionLimits.h"
#include "core/OTAEndpointInfo.h"
#include "core/Overloaded.h"
#include "core/ProvisionCommand.h"
#include "core/PuckDeviceInfo.h"
#include "core/PuckHardwareModel.h"
#include "core/PuckOTAConfigCommand.h"
#include "core/PuckOTAStatus.h"
#include "core/PuckWiFiConfigCommand.h"
#include "core/PuckWiFiStatus.h"
#include "core/UTF8Text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <variant>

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

// What the puck reads back from a command the host writes: every text as the encoder promises to
// send it (network names and host ids trimmed, then cut; other texts cut only). A cut can leave
// blanks at the end of a trimmed text, so writing the read-back command again may differ; only
// this promise holds.
std::string cut(std::string_view text, int maxBytes) {
  return dialgrove::ProvisionCommand::truncateUTF8(text, maxBytes);
}

std::string trimThenCut(std::string_view text, int maxBytes) {
  return cut(dialgrove::UTF8Text::trimWhitespaceAndNewlines(text), maxBytes);
}

dialgrove::ProvisionCommand asWritten(const dialgrove::ProvisionCommand &command) {
  using namespace dialgrove;
  using P = ProvisionCommand;
  return std::visit(
      Overloaded{
          [](const P::Adopt &c) {
            return P::adopt(trimThenCut(c.hostID, AdoptionLimits::maxHostIDBytes),
                            cut(c.hostName, AdoptionLimits::maxHostNameBytes), c.model);
          },
          [](const P::SetModel &c) { return P::setModel(c.model); },
          [](const P::EnterOTA &c) {
            const std::string ssid = cut(c.ssid.value_or(""), AdoptionLimits::maxSSIDBytes);
            if (ssid.empty()) {
              return P::enterOTA(std::nullopt, std::nullopt);
            }
            return P::enterOTA(ssid, cut(c.pass.value_or(""), AdoptionLimits::maxPassBytes));
          },
          [](const P::Unadopt &) { return P::unadopt(); },
      },
      command.value);
}

dialgrove::PuckWiFiConfigCommand asWritten(const dialgrove::PuckWiFiConfigCommand &command) {
  using namespace dialgrove;
  using W = PuckWiFiConfigCommand;
  return std::visit(Overloaded{
                        [](const W::Connect &c) {
                          return W::connect(trimThenCut(c.ssid, AdoptionLimits::maxSSIDBytes),
                                            cut(c.password, AdoptionLimits::maxPassBytes));
                        },
                        [](const W::Forget &) { return W::forget(); },
                    },
                    command.value);
}

// Encoding may legitimately refuse (limits, blank host id); when it does not, the bytes read back
// as the command the encoder promises to send.
template <class Command, class Encode>
void readsBackAsWritten(const Command &command, Encode encode) {
  const auto bytes = encode(command);
  if (!bytes) {
    return;
  }
  const auto read = Command::decode(std::span<const std::uint8_t>(*bytes));
  if (!read || !(*read == asWritten(command))) {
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
    readsBackAsWritten(*command, [](const ProvisionCommand &c) { return c.encodeJSON(); });
  }
  if (const auto command = PuckWiFiConfigCommand::decode(input)) {
    readsBackAsWritten(*command, [](const PuckWiFiConfigCommand &c) { return c.encode(); });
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
