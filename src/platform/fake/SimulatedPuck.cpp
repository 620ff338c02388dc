/*
 * Plays the device end of a Bluetooth link in memory. A write is routed by its characteristic
 * either to a parser for MIDI packets or to a decoder for JSON commands, and both update member
 * records that reads then encode. Wi-Fi joins and firmware updates advance through timed steps on
 * the loop, and their status goes out as notifications through the attached central. Work that
 * drops the link is posted to the loop, so the call that asked for it returns first. Without a
 * central the state still changes, but nothing is sent.
 */
#include "platform/fake/SimulatedPuck.h"

#include "core/Overloaded.h"
#include "platform/fake/BLECentral.h"

#include <algorithm>
#include <utility>

namespace dialgrove::platform::fake {

namespace {

BLECharacteristicProperties props(bool read, bool write, bool writeWithoutResponse, bool notify) {
  BLECharacteristicProperties p;
  p.read = read;
  p.write = write;
  p.writeWithoutResponse = writeWithoutResponse;
  p.notify = notify;
  return p;
}

// MIDI data bytes keep the top bit clear, so a value of 0x80 or more here means a stray status or
// timestamp byte. An empty span passes.
bool allDataBytes(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
}

BLEError jsonError(const PuckJSONError &error) {
  return BLEError{error.description};
}

} // namespace

// hostID_ is read from options_ rather than from the parameter, which has already been moved from.
// This relies on options_ being declared before hostID_ in the class.
SimulatedPuck::SimulatedPuck(runtime::Loop &loop, Options options)
    : loop_(loop), options_(std::move(options)), hostID_(options_.adoptedHostID) {
  const Attributes &a = attributes();
  services_.push_back(
      {a.bleMIDIService,
       {{a.bleMIDIDataIO, props(true, true, options_.midiWriteWithoutResponse, true)}}});
  if (options_.adoptionService) {
    services_.push_back({a.adoptionService,
                         {{a.deviceInfo, props(true, false, false, false)},
                          {a.controlProvision, props(false, true, false, false)}}});
  }
  if (options_.controlService) {
    // The Wi-Fi config characteristic offers exactly one kind of write, with or without response,
    // because both flags come from the same option, one of them negated.
    services_.push_back({a.controlService,
                         {{a.wifiConfig, props(false, options_.wifiConfigWriteWithResponse,
                                               !options_.wifiConfigWriteWithResponse, false)},
                          {a.wifiStatus, props(true, false, false, true)},
                          {a.otaConfig, props(true, true, false, true)}}});
  }
  services_.push_back(
      {a.deviceInformationService, {{a.modelNumber, props(true, false, false, false)}}});
  otaStatus_.state = "idle";
  otaStatus_.current = options_.deviceInfo.v;
  otaStatus_.mode = "notify";
}

// Timers are held in timers_ while they wait. Those no longer pending are removed on each call, so
// the list does not grow with every step of a join or an update.
void SimulatedPuck::later(double seconds, runtime::Work work) {
  std::erase_if(timers_, [](const runtime::Timer &t) { return !t.pending(); });
  timers_.push_back(loop_.after(seconds, lifetime_.guard(std::move(work))));
}

void SimulatedPuck::setRawValue(const UUID &characteristic,
                                std::optional<std::vector<std::uint8_t>> bytes) {
  if (bytes) {
    rawValues_[characteristic] = std::move(*bytes);
  } else {
    rawValues_.erase(characteristic);
  }
}

void SimulatedPuck::setWriteError(const UUID &characteristic, std::optional<BLEError> error) {
  if (error) {
    writeErrors_.insert_or_assign(characteristic, std::move(*error));
  } else {
    writeErrors_.erase(characteristic);
  }
}

Expected<std::vector<std::uint8_t>, BLEError> SimulatedPuck::read(const UUID &characteristic) {
  // The override is looked up before anything else, so it also answers for characteristics that
  // would otherwise refuse a read.
  if (auto raw = rawValues_.find(characteristic); raw != rawValues_.end()) {
    return raw->second;
  }
  const Attributes &a = attributes();
  // A record that fails to encode becomes a failed read carrying the encoder's description, not an
  // empty value.
  auto json = [](auto encoded) -> Expected<std::vector<std::uint8_t>, BLEError> {
    if (!encoded) {
      return Unexpected(jsonError(encoded.error()));
    }
    return std::move(encoded).value();
  };
  if (characteristic == a.deviceInfo) {
    return json(options_.deviceInfo.encodeJSON());
  }
  if (characteristic == a.wifiStatus) {
    return json(wifiStatus_.encodeJSON());
  }
  if (characteristic == a.otaConfig) {
    return json(otaStatus_.encodeJSON());
  }
  if (characteristic == a.modelNumber) {
    const std::string text = options_.modelNumber.value_or("");
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  if (characteristic == a.bleMIDIDataIO) {
    return std::vector<std::uint8_t>{}; // BLE-MIDI reads answer an empty value
  }
  return Unexpected(BLEError{"Reading is not permitted."});
}

std::optional<BLEError> SimulatedPuck::write(const UUID &characteristic,
                                             std::span<const std::uint8_t> value,
                                             BLEWriteType type) {
  (void)type;
  // A refusal comes before any handling, so a refused MIDI write is neither counted in
  // midiWriteCount_ nor parsed. The write type is ignored throughout: both kinds are applied
  // alike.
  if (auto refused = writeErrors_.find(characteristic); refused != writeErrors_.end()) {
    return refused->second;
  }
  const Attributes &a = attributes();
  if (characteristic == a.bleMIDIDataIO) {
    // Malformed packets are counted too, and the write still succeeds; they show up in
    // unreadablePackets_ instead of as an error.
    ++midiWriteCount_;
    readHostPacket(value);
    return std::nullopt;
  }
  if (characteristic == a.controlProvision) {
    return applyProvision(value);
  }
  if (characteristic == a.wifiConfig) {
    return applyWiFiConfig(value);
  }
  if (characteristic == a.otaConfig) {
    return applyOTAConfig(value);
  }
  return BLEError{"Writing is not permitted."};
}

// The host's packets: "80 80" then a Control Change or one whole SysEx ending "80 F7".
void SimulatedPuck::readHostPacket(std::span<const std::uint8_t> packet) {
  auto unreadable = [&] { unreadablePackets_.emplace_back(packet.begin(), packet.end()); };
  // Five bytes is the shortest packet accepted: the two 80 bytes, a status byte and two data
  // bytes. Checking the size first keeps the indexing below in range.
  if (packet.size() < 5 || packet[0] != 0x80 || packet[1] != 0x80) {
    unreadable();
    return;
  }
  const std::uint8_t status = packet[2];
  if ((status & 0xF0) == 0xB0) {
    if (packet.size() != 5 || !allDataBytes(packet.subspan(3))) {
      unreadable();
      return;
    }
    // The low four bits of the status hold a zero-based channel, stored here as one-based. For
    // example, 80 80 B2 07 40 becomes channel 3, cc 7, value 64.
    const ControlChange change{static_cast<std::uint8_t>((status & 0x0F) + 1), packet[3],
                               packet[4]};
    controlChanges_.push_back(change);
    // Changes on other channels stay in controlChanges_ but do not alter the values shown.
    if (change.channel == 1) {
      ccValues_[change.cc] = change.value;
    }
    return;
  }
  const auto &prefix = BLEMIDIHostEncoder::sysexPrefix;
  const std::size_t n = packet.size();
  // Eleven bytes cover the header (2), the prefix (4, as the fixed offsets assume), the command,
  // two arguments and the closing 80 F7. The size test must come first, or n - 8 could wrap
  // around. The data check runs from the command up to the closing pair; for n = 11 that is bytes
  // 6 to 8.
  if (n < 11 || !std::equal(prefix.begin(), prefix.end(), packet.begin() + 2) ||
      packet[n - 2] != 0x80 || packet[n - 1] != 0xF7 || !allDataBytes(packet.subspan(6, n - 8))) {
    unreadable();
    return;
  }
  const std::uint8_t command = packet[6];
  if (command == BLEMIDIHostEncoder::setLabelCommand) {
    // The text sits between the nine leading bytes and the two closing ones, so a 14-byte packet
    // carries three characters from index 9. A packet of exactly 11 bytes stores an empty label.
    const std::size_t length = n - 11;
    if (length > static_cast<std::size_t>(BLEMIDIHostEncoder::maxLabelLength)) {
      unreadable();
      return;
    }
    labels_[PuckLabelTarget{packet[7], packet[8]}] =
        std::string(packet.begin() + 9, packet.begin() + 9 + static_cast<std::ptrdiff_t>(length));
    return;
  }
  if (command == BLEMIDIHostEncoder::setHostStatusCommand && n == 11) {
    const auto state = BLEMIDIHostEncoder::hostStatusState(packet[7]);
    if (!state) {
      unreadable();
      return;
    }
    hostStatus_ = BLEMIDIHostEncoder::HostStatusDecision{*state, packet[8]};
    hostStatusHistory_.push_back(*hostStatus_);
    return;
  }
  // Thirteen bytes leave room for four arguments, at indexes 7 to 10: the meter's key, then level,
  // peak and flags. A later packet with the same key replaces the meter.
  if (command == BLEMIDIHostEncoder::setInputMeterCommand && n == 13) {
    meters_[packet[7]] = Meter{packet[8], packet[9], packet[10]};
    return;
  }
  // Unknown commands end up here, and so do host status and meter commands of the wrong length,
  // since their length is part of the conditions above.
  unreadable();
}

std::optional<BLEError> SimulatedPuck::applyProvision(std::span<const std::uint8_t> value) {
  auto command = ProvisionCommand::decode(value);
  if (!command) {
    return jsonError(command.error());
  }
  // Recorded once decoded and before it is applied, so the history holds commands that could be
  // read and no others.
  provisionCommands_.push_back(command.value());
  PuckDeviceInfo &info = options_.deviceInfo;
  bool adoptionChanged = false;
  std::visit(Overloaded{
                 [&](const ProvisionCommand::Adopt &adopt) {
                   info.adopted = true;
                   info.host = adopt.hostName;
                   info.model = rawValue(adopt.model);
                   hostID_ = adopt.hostID;
                   adoptionChanged = true;
                 },
                 [&](const ProvisionCommand::SetModel &set) {
                   info.model = rawValue(set.model);
                   adoptionChanged = true;
                 },
                 [&](const ProvisionCommand::Unadopt &) {
                   // Releasing clears the host's name and identifier but leaves the model as it
                   // was last set.
                   info.adopted = false;
                   info.host.clear();
                   hostID_.reset();
                   adoptionChanged = true;
                 },
                 [&](const ProvisionCommand::EnterOTA &ota) {
                   updateMode_ = ota;
                   // Acknowledge first, then leave Bluetooth for the update network.
                   loop_.post(lifetime_.guard([this] {
                     // The central is looked up when the posted work runs, not when it is queued,
                     // because the puck may have been detached in between.
                     if (BLECentral *c = central()) {
                       c->dropLink(identifier(), BLEError{leftBluetoothDescription});
                       c->setInRange(identifier(), false);
                     }
                   }));
                 },
             },
             command.value().value);
  // Runs after the visit, so the callback sees the finished record, and before the write returns.
  // Entering update mode does not trigger it.
  if (adoptionChanged && onAdoptionChanged) {
    onAdoptionChanged();
  }
  return std::nullopt;
}

void SimulatedPuck::leaveUpdateMode() {
  // Queued behind a departure that may still be on its way.
  loop_.post(lifetime_.guard([this] {
    // Relies on posted work running in the order it was queued. Done directly, the return could be
    // undone by a departure still waiting in the loop.
    updateMode_.reset();
    if (BLECentral *c = central()) {
      c->setInRange(identifier(), true);
    }
  }));
}

void SimulatedPuck::notifyWiFiStatus() {
  // If encoding fails or no central is attached, the notification is skipped silently, while the
  // changed status stays in place for later reads.
  if (auto bytes = wifiStatus_.encodeJSON(); bytes && central() != nullptr) {
    central()->notify(identifier(), attributes().wifiStatus, bytes.value());
  }
}

void SimulatedPuck::notifyOTAStatus() {
  if (auto bytes = otaStatus_.encodeJSON(); bytes && central() != nullptr) {
    central()->notify(identifier(), attributes().otaConfig, bytes.value());
  }
}

std::optional<BLEError> SimulatedPuck::applyWiFiConfig(std::span<const std::uint8_t> value) {
  auto command = PuckWiFiConfigCommand::decode(value);
  if (!command) {
    return jsonError(command.error());
  }
  if (const auto *connect = std::get_if<PuckWiFiConfigCommand::Connect>(&command.value().value)) {
    // Copied because the decoded command ends with this call, while the timer callback needs the
    // name later.
    const std::string ssid = connect->ssid;
    wifiStatus_ = PuckWiFiStatus{"connecting", ssid, {}, {}, {}};
    notifyWiFiStatus();
    later(wifiJoinSeconds, [this, ssid] {
      if (!options_.wifiJoinFailure) {
        wifiStatus_ = PuckWiFiStatus{"connected", ssid, joinedIP, -52, {}};
      } else {
        wifiStatus_ = PuckWiFiStatus{"failed", ssid, {}, {}, options_.wifiJoinFailure};
      }
      notifyWiFiStatus();
    });
  } else {
    wifiStatus_ = PuckWiFiStatus{"disconnected", {}, {}, {}, {}};
    notifyWiFiStatus();
  }
  return std::nullopt;
}

std::optional<BLEError> SimulatedPuck::applyOTAConfig(std::span<const std::uint8_t> value) {
  auto command = PuckOTAConfigCommand::decode(value);
  if (!command) {
    return jsonError(command.error());
  }
  std::visit(Overloaded{
                 [&](const PuckOTAConfigCommand::SetMode &set) {
                   otaStatus_.mode = std::string(rawValue(set.mode));
                   notifyOTAStatus();
                 },
                 [&](const PuckOTAConfigCommand::Check &) {
                   otaStatus_.state = "checking";
                   otaStatus_.error.reset();
                   notifyOTAStatus();
                   later(otaStepSeconds, [this] {
                     // With no update on offer, the latest version is reported as the current one
                     // and the state goes back to idle.
                     otaStatus_.latest = options_.availableFirmware.value_or(options_.deviceInfo.v);
                     otaStatus_.state = options_.availableFirmware ? "available" : "idle";
                     notifyOTAStatus();
                   });
                 },
                 [&](const PuckOTAConfigCommand::Install &) {
                   if (!options_.availableFirmware) {
                     // The write itself still succeeds; the host learns of the failure from the
                     // notified error, and the state is left unchanged.
                     otaStatus_.error = "No update available";
                     notifyOTAStatus();
                     return;
                   }
                   otaStatus_.error.reset();
                   downloadStep(0);
                 },
             },
             command.value().value);
  return std::nullopt;
}

// Downloading in quarters of a step, then verifying and rebooting a step each.
void SimulatedPuck::downloadStep(int progress) {
  // Calls itself with 0, 25, 50 and 75, a quarter step apart. With a one-second step, verifying
  // starts at 1.0 s and rebooting at 2.0 s after the install command.
  otaStatus_.state = "downloading";
  otaStatus_.progress = progress;
  notifyOTAStatus();
  if (progress < 75) {
    later(otaStepSeconds / 4, [this, progress] { downloadStep(progress + 25); });
    return;
  }
  later(otaStepSeconds / 4, [this] {
    otaStatus_.state = "verifying";
    otaStatus_.progress = 100;
    notifyOTAStatus();
    later(otaStepSeconds, [this] {
      otaStatus_.state = "rebooting";
      notifyOTAStatus();
      // The new firmware starts from the other slot and comes back on the air.
      options_.deviceInfo.v = *options_.availableFirmware;
      // A slot other than ota_0 switches to ota_0, so repeated updates alternate between the two.
      options_.deviceInfo.slot = options_.deviceInfo.slot == "ota_0" ? "ota_1" : "ota_0";
      // The mode chosen by the host survives the restart. This idle status is not notified; the
      // last one sent says rebooting.
      otaStatus_ =
          PuckOTAStatus{options_.deviceInfo.v, options_.deviceInfo.v, otaStatus_.mode, "idle",
                        std::nullopt,          std::nullopt};
      // Cleared after its version has been copied above, so the next check finds nothing new.
      options_.availableFirmware.reset();
      loop_.post(lifetime_.guard([this] {
        if (BLECentral *c = central()) {
          // The link drops but the puck is not taken out of range, unlike when it enters update
          // mode.
          c->dropLink(identifier(), BLEError{leftBluetoothDescription});
        }
      }));
    });
  });
}

bool SimulatedPuck::turn(std::uint8_t cc, std::uint8_t value, std::uint8_t channel) {
  // Builds the packet that readHostPacket() would accept, with the one-based channel turned back
  // to zero-based: channel 3 gives status B2. Larger numbers wrap to seven bits, so a value of 200
  // is sent as 72.
  const std::uint8_t packet[] = {
      0x80, 0x80, static_cast<std::uint8_t>(0xB0 | ((channel - 1) & 0x0F)),
      static_cast<std::uint8_t>(cc & 0x7F), static_cast<std::uint8_t>(value & 0x7F)};
  return sendPacket(packet);
}

bool SimulatedPuck::sendPacket(std::span<const std::uint8_t> packet) {
  BLECentral *c = central();
  // False without a central; otherwise the central's own answer to the notification. The bytes are
  // not checked here, which lets malformed packets through.
  return c != nullptr && c->notify(identifier(), attributes().bleMIDIDataIO, packet);
}

} // namespace dialgrove::platform::fake
