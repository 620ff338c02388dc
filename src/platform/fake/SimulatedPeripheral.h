#pragma once
// A peripheral that lives inside the fake central: its GATT table and how it answers reads and
// writes. The fake central asks it; it talks back (notifications, dropping the link) through
// the central it was added to. Loop thread only.

#include "core/Expected.h"
#include "core/UUID.h"
#include "platform/BLECentral.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dialgrove::platform::fake {

class BLECentral;

class SimulatedPeripheral {
public:
  struct Characteristic {
    UUID uuid;
    BLECharacteristicProperties properties;
  };
  struct Service {
    UUID uuid;
    std::vector<Characteristic> characteristics;
  };

  virtual ~SimulatedPeripheral() = default;

  virtual UUID identifier() const = 0;
  // The GAP device name, and the local name it advertises.
  virtual std::optional<std::string> name() const = 0;
  virtual std::optional<std::string> advertisedName() const = 0;
  virtual const std::vector<Service> &services() const = 0;

  virtual Expected<std::vector<std::uint8_t>, BLEError> read(const UUID &characteristic) = 0;
  // Applies a written value; an error is the answer of a write with response.
  virtual std::optional<BLEError> write(const UUID &characteristic,
                                        std::span<const std::uint8_t> value, BLEWriteType type) = 0;

  // Told by the central when a link to this peripheral starts and ends.
  virtual void linkUp() {}
  virtual void linkDown() {}

  // Set by BLECentral::add() and cleared when the central forgets the peripheral.
  void attach(BLECentral *central) { central_ = central; }

protected:
  SimulatedPeripheral() = default;
  SimulatedPeripheral(const SimulatedPeripheral &) = delete;
  SimulatedPeripheral &operator=(const SimulatedPeripheral &) = delete;

  BLECentral *central() const { return central_; }

private:
  BLECentral *central_ = nullptr;
};

} // namespace dialgrove::platform::fake
