// The udev backend of the USB device list: its reading of udev's fields and events as pure
// functions, and one read-only pass over this machine's real device database.

#include "platform/linux/USBDevices.h"

#include "runtime/VirtualLoop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

namespace dialgrove {
namespace {

using platform::USBDevice;
using platform::USBDeviceChange;
using LinuxUSBDevices = platform::linux::USBDevices;
namespace fs = std::filesystem;

// Packs the bus number into the upper 32 bits and the device number into the lower 32, so id(1, 5)
// is 4294967301. The parameters are already 64 bits wide, which keeps the shift from losing the
// bus number.
constexpr std::uint64_t id(std::uint64_t bus, std::uint64_t dev) {
  return (bus << 32) | dev;
}

TEST(LinuxUSBDevicesTest, ReadsVendorAndProductIDs) {
  struct Case {
    const char *text;
    std::optional<std::uint16_t> expected;
  };
  // Text is read as hexadecimal without a prefix, in either letter case, with surrounding
  // whitespace allowed. Up to eight digits are accepted and the low 16 bits kept, so "abcdef12"
  // gives 0xEF12, while the nine digits of "123456789" are refused. A sign, an inner space or "0x"
  // gives no value.
  const Case cases[] = {
      {"1235", 0x1235},
      {"8219\n", 0x8219},
      {" 821a ", 0x821A},
      {"821A", 0x821A},
      {"0", 0},
      {"abcdef12", 0xEF12},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"0x1235", std::nullopt},
      {"12 35", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"zz", std::nullopt},
      {"123456789", std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(LinuxUSBDevices::parseUSBID(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(LinuxUSBDevicesTest, RegistryIDsComeFromBusAndDeviceNumbers) {
  struct Case {
    const char *busnum;
    const char *devnum;
    std::optional<std::uint64_t> expected;
  };
  // Both numbers are decimal, with leading zeros allowed, and each must fit its 32-bit half:
  // 4294967295 is accepted and 4294967296 is not. If either text is unusable there is no id at
  // all, since half an id could match another device.
  const Case cases[] = {
      {"001", "005", id(1, 5)},
      {"3", "127", id(3, 127)},
      {"4294967295", "4294967295", id(0xFFFFFFFF, 0xFFFFFFFF)},
      {"4294967296", "1", std::nullopt},
      {"", "5", std::nullopt},
      {"1", "", std::nullopt},
      {"1", "5x", std::nullopt},
      {"0x1", "5", std::nullopt},
      {"-1", "5", std::nullopt},
      {"12345678901", "1", std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(LinuxUSBDevices::registryID(c.busnum, c.devnum), c.expected)
        << c.busnum << "/" << c.devnum;
  }
  // Device numbers grow with the attach order, and so do the ids on one bus.
  EXPECT_LT(*LinuxUSBDevices::registryID("1", "9"), *LinuxUSBDevices::registryID("1", "10"));
}

TEST(LinuxUSBDevicesTest, ADeviceNeedsARegistryIDButNotItsIDs) {
  EXPECT_EQ(LinuxUSBDevices::device({"001", "004", "1235", "8219"}),
            (USBDevice{id(1, 4), 0x1235, 0x8219}));
  EXPECT_EQ(LinuxUSBDevices::device({"001", "004", "", ""}),
            (USBDevice{id(1, 4), std::nullopt, std::nullopt}))
      << "a device gone before its attributes were read";
  // The 'g' is no hex digit, so the vendor is left empty, but the product is read on its own and
  // kept.
  EXPECT_EQ(LinuxUSBDevices::device({"001", "004", "12g5", "8219"}),
            (USBDevice{id(1, 4), std::nullopt, 0x8219}));
  // Without a bus number there is no registry id to know the device by, so the whole device is
  // dropped even though its vendor and product are readable.
  EXPECT_EQ(LinuxUSBDevices::device({"", "004", "1235", "8219"}), std::nullopt);
}

TEST(LinuxUSBDevicesTest, RemovalsAreMatchedByPathWithTheirAddition) {
  // Each apply call below updates this table, so the steps depend on their order: the removal
  // finds its id through the entry the addition left.
  LinuxUSBDevices::DeviceTable known;
  const std::string path = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
  const USBDevice scarlett{id(1, 7), 0x1235, 0x8219};

  const auto added = LinuxUSBDevices::apply(known, "add", path, scarlett);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->kind, USBDeviceChange::Kind::added);
  EXPECT_EQ(added->devices, std::vector<USBDevice>{scarlett});

  // The device is already in the table, so these further events for the same path must not
  // announce it again.
  EXPECT_EQ(LinuxUSBDevices::apply(known, "bind", path, scarlett), std::nullopt);
  EXPECT_EQ(LinuxUSBDevices::apply(known, "change", path, scarlett), std::nullopt);

  // The removal event's own fields may be missing: the path finds the id.
  const auto removed = LinuxUSBDevices::apply(known, "remove", path, std::nullopt);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->kind, USBDeviceChange::Kind::removed);
  // A removal carries the registry id alone. Vendor and product are empty even though the table
  // knew them, so listeners have to match on the id.
  EXPECT_EQ(removed->devices, (std::vector<USBDevice>{{id(1, 7), std::nullopt, std::nullopt}}));
  EXPECT_TRUE(known.empty());

  // A path never added: its event's id if it has one, else nothing to say.
  const auto unknown = LinuxUSBDevices::apply(known, "remove", path, USBDevice{id(2, 3), {}, {}});
  // The table is empty by now, so the id reported here can come just from the event itself.
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->devices.front().registryID, id(2, 3));
  EXPECT_EQ(LinuxUSBDevices::apply(known, "remove", path, std::nullopt), std::nullopt);
  EXPECT_EQ(LinuxUSBDevices::apply(known, "add", path, std::nullopt), std::nullopt)
      << "an addition without a registry id";
  // Neither refused event may leave an entry behind, or a later removal at this path would report
  // a device that was not announced.
  EXPECT_TRUE(known.empty());
}

TEST(LinuxUSBDevicesTest, ARescanReportsWhatChangedWhileEventsWereLost) {
  const USBDevice a{id(1, 2), 0x1235, 0x8218};
  const USBDevice b{id(1, 3), 0x1235, 0x8219};
  const USBDevice replugged{id(1, 9), 0x1235, 0x8219};
  const USBDevice c{id(2, 2), 0x046d, 0xc52b};
  // Tables are keyed by device path. The replugged device returns at the same path, so comparing
  // paths alone would miss it; its id tells the two apart.
  LinuxUSBDevices::DeviceTable known{{"/usb1/1-1", a}, {"/usb1/1-2", b}};

  // a stays, b was unplugged and plugged in again (new device number), c is new.
  const auto changes =
      LinuxUSBDevices::apply(known, {{"/usb1/1-1", a}, {"/usb1/1-2", replugged}, {"/usb2/2-1", c}});
  // At /usb1/1-2 the id went from id(1, 3) to id(1, 9), which counts as a removal and an addition.
  // The removal comes first, so a listener drops the old device before it learns of the new one.
  // The two additions share one change.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].kind, USBDeviceChange::Kind::removed);
  EXPECT_EQ(changes[0].devices, (std::vector<USBDevice>{{b.registryID, {}, {}}}));
  EXPECT_EQ(changes[1].kind, USBDeviceChange::Kind::added);
  EXPECT_EQ(changes[1].devices, (std::vector<USBDevice>{replugged, c}));
  // The table now holds the rescan's result, so the next comparison starts from a, replugged and
  // c.
  EXPECT_EQ(known.size(), 3u);

  EXPECT_TRUE(LinuxUSBDevices::apply(known, LinuxUSBDevices::DeviceTable(known)).empty())
      << "nothing changed";
}

// The registry ids of the USB devices sysfs shows, read the plain way.
std::set<std::uint64_t> sysfsRegistryIDs(const fs::path &devices) {
  std::set<std::uint64_t> ids;
  std::error_code error;
  // With the error_code overload a missing folder gives an empty range, and so an empty set,
  // instead of an exception.
  for (const fs::directory_entry &entry : fs::directory_iterator(devices, error)) {
    std::ifstream bus(entry.path() / "busnum");
    std::ifstream dev(entry.path() / "devnum");
    std::string busnum, devnum;
    // Entries for USB interfaces, such as 1-2:1.0, have no busnum or devnum file. Their streams
    // fail here and they are passed over, leaving devices and root hubs. The >> operator also
    // drops the newline that ends each sysfs value.
    if (bus >> busnum && dev >> devnum) {
      if (auto registryID = LinuxUSBDevices::registryID(busnum, devnum)) {
        ids.insert(*registryID);
      }
    }
  }
  return ids;
}

TEST(LinuxUSBDevicesTest, ListsThisMachinesDevicesReadOnly) {
  runtime::VirtualLoop loop;
  LinuxUSBDevices usb(loop);
  int changes = 0;
  const runtime::Subscription counting = usb.onChange([&](const USBDeviceChange &) { ++changes; });
  const auto present = usb.start();
  if (!present) {
    GTEST_SKIP() << "udev cannot be used here: " << describe(present.error());
  }
  std::set<std::uint64_t> ids;
  for (const USBDevice &d : *present) {
    // insert reports false in its second member when the id is already in the set, which exposes a
    // device listed twice.
    EXPECT_TRUE(ids.insert(d.registryID).second) << "registry ids are unique";
    // Shifting right by 32 leaves the bus number, the upper half of the id.
    EXPECT_GE(d.registryID >> 32, 1u) << "bus numbers start at 1";
    EXPECT_TRUE(d.vendorID && d.productID) << "a present device has readable ids";
  }
  EXPECT_EQ(usb.start()->size(), present->size()) << "a second start lists the same";
  loop.runUntilIdle();

  const fs::path sysfs = "/sys/bus/usb/devices";
  if (!fs::exists(sysfs)) {
    EXPECT_TRUE(present->empty());
    GTEST_SKIP() << "no USB bus in /sys on this machine; the list was empty as it should be";
  }
  // Compares two separate readings of the machine, udev's list and the sysfs files, so a device
  // missing from either one or carrying a different id shows up.
  EXPECT_EQ(ids, sysfsRegistryIDs(sysfs)) << "the devices sysfs shows (unless one was plugged "
                                             "or unplugged during the test)";
}

} // namespace
} // namespace dialgrove
