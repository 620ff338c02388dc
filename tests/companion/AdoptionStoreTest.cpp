/*
 * Checks how AdoptionStore loads, creates, publishes and persists the adopted peripheral and the
 * computer's own identifiers, over fakes for the settings, the host and the log. Most cases plant
 * a value in a UserDefaults, build a store over it, and then compare what the store publishes with
 * what was written back. A planted value does not show up in writes(), so an empty list there
 * proves that loading left the settings alone. A restart is played by building a second store over
 * the same defaults object.
 */
#include "companion/AdoptionStore.h"

#include "platform/fake/HostInfo.h"
#include "platform/fake/SystemLog.h"
#include "platform/fake/UserDefaults.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using platform::fake::HostInfo;
using platform::fake::SystemLog;
using platform::fake::UserDefaults;

// Upper case matters here: saved and published text is compared with this string directly, and
// uuidString() gives upper case.
constexpr const char *puckText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// The parsed optional is dereferenced without a check, so puckText has to stay a valid UUID.
UUID puck() {
  return *UUID::parse(puckText);
}

// GoogleTest builds a new fixture for each test, so defaults and log start out empty; loops over
// cases inside one test still need a UserDefaults of their own.
class AdoptionStoreTest : public ::testing::Test {
protected:
  UserDefaults defaults;
  HostInfo host{"Ana’s Studio"};
  SystemLog log;
};

TEST_F(AdoptionStoreTest, RestoresThePersistedAdoption) {
  struct Case {
    const char *name;
    // nullopt means that the key is not planted at all, which is a different case from planting a
    // value of the wrong kind.
    std::optional<nlohmann::json> storedUUID, storedName;
    std::optional<UUID> uuid;
    std::optional<std::string> hostName;
  };
  // The two values are loaded independently: "not-a-uuid" yields no UUID, yet "Studio" is kept.
  // The number 42 and the boolean true are read as absent rather than converted to text.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"adopted", puckText, "Studio", puck(), "Studio"},
      {"lower-case text", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "Studio", puck(), "Studio"},
      {"not a UUID keeps the host name", "not-a-uuid", "Studio", std::nullopt, "Studio"},
      {"empty text", "", std::nullopt, std::nullopt, std::nullopt},
      {"wrong types", 42, true, std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UserDefaults stored;
    if (c.storedUUID) {
      stored.plant(AdoptionStore::adoptedPeripheralUUIDKey, *c.storedUUID);
    }
    if (c.storedName) {
      stored.plant(AdoptionStore::adoptedHostNameKey, *c.storedName);
    }
    const AdoptionStore store(stored, host);
    EXPECT_EQ(store.adoptedPeripheralUUID.get(), c.uuid);
    EXPECT_EQ(store.adoptedHostName.get(), c.hostName);
    EXPECT_TRUE(stored.writes().empty()); // loading never rewrites what is stored
  }
}

// The identifier is made on the first call to hostID() and stored at once. Three calls through two
// stores over the same defaults therefore give the same text and exactly one write.
TEST_F(AdoptionStoreTest, HostIDIsCreatedOnceAndKeptAsStored) {
  AdoptionStore store(defaults, host);
  const std::string created = store.hostID();
  ASSERT_TRUE(UUID::parse(created));
  EXPECT_EQ(UUID::parse(created)->uuidString(), created); // standard upper-case form
  EXPECT_EQ(defaults.stringValue(AdoptionStore::hostIDKey), created);
  EXPECT_EQ(store.hostID(), created);
  EXPECT_EQ(AdoptionStore(defaults, host).hostID(), created);
  EXPECT_EQ(defaults.writes().size(), 1U);

  UserDefaults emptyStored;
  emptyStored.plant(AdoptionStore::hostIDKey, "");
  const std::string replaced = AdoptionStore(emptyStored, host).hostID();
  EXPECT_TRUE(UUID::parse(replaced));
  EXPECT_EQ(emptyStored.stringValue(AdoptionStore::hostIDKey), replaced);

  UserDefaults legacy;
  // The stored text need not be a UUID to be kept: it comes back unchanged, and nothing is
  // written.
  legacy.plant(AdoptionStore::hostIDKey, "legacy host id");
  EXPECT_EQ(AdoptionStore(legacy, host).hostID(), "legacy host id");
  EXPECT_TRUE(legacy.writes().empty());
}

TEST_F(AdoptionStoreTest, VirtualMIDIUniqueIDKeepsUsableValuesAndReplacesOthers) {
  struct Case {
    const char *name;
    std::optional<nlohmann::json> stored;
    std::optional<std::int32_t> kept; // absent: a new identifier is drawn
  };
  // A stored value is kept when it is a non-zero number that fits in 32 bits. 2147483648 is one
  // above INT32_MAX and -2147483649 one below INT32_MIN, so both are replaced, while the two
  // limits themselves and -5 survive.
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"zero", 0, std::nullopt},
      {"above the 32-bit range", 2147483648LL, std::nullopt},
      {"below the 32-bit range", -2147483649LL, std::nullopt},
      {"text", "123456", std::nullopt},
      {"negative within range", -5, -5},
      {"lowest 32-bit value", INT32_MIN, INT32_MIN},
      {"ordinary", 123456, 123456},
      {"highest 32-bit value", INT32_MAX, INT32_MAX},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UserDefaults stored;
    if (c.stored) {
      stored.plant(AdoptionStore::virtualMIDIUniqueIDKey, *c.stored);
    }
    // The injected draw makes the new identifier predictable: a draw of 7 becomes 100000 + 7 =
    // 100007.
    AdoptionStore store(stored, host, nullptr, [] { return 7; });
    const std::int32_t id = store.virtualMIDIUniqueID();
    if (c.kept) {
      EXPECT_EQ(id, *c.kept);
      EXPECT_TRUE(stored.writes().empty());
    } else {
      EXPECT_EQ(id, 100007);
      EXPECT_EQ(stored.integerValue(AdoptionStore::virtualMIDIUniqueIDKey), 100007);
    }
    EXPECT_EQ(store.virtualMIDIUniqueID(), id); // stable from then on
  }
}

TEST_F(AdoptionStoreTest, DrawnUniqueIDsSpanTheirRange) {
  // Both ends of the draw are tried. With 100000 added, the largest draw has to come out at
  // INT32_MAX exactly; one more would overflow the 32-bit identifier.
  for (std::int32_t draw : {0, AdoptionStore::maxUniqueIDDraw}) {
    UserDefaults stored;
    AdoptionStore store(stored, host, nullptr, [draw] { return draw; });
    EXPECT_EQ(store.virtualMIDIUniqueID(), draw == 0 ? 100000 : INT32_MAX);
  }
  // Here the store draws for itself. An overflowing sum would turn negative, so the lower bound
  // alone catches it.
  for (int i = 0; i < 32; ++i) {
    UserDefaults stored;
    const std::int32_t id = AdoptionStore(stored, host).virtualMIDIUniqueID();
    EXPECT_GE(id, 100000);
  }
  UserDefaults stored;
  AdoptionStore store(stored, host);
  store.replaceVirtualMIDIUniqueID(555555);
  EXPECT_EQ(store.virtualMIDIUniqueID(), 555555);
}

TEST_F(AdoptionStoreTest, LocalHostNameIsTrimmedDefaultedAndCut) {
  struct Case {
    std::string computer, expected;
  };
  const std::string forty(40, 'a');
  const std::string twentyAccents = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) {
      s += "é"; // 2 bytes each
    }
    return s;
  }();
  // The limit is 32 bytes, not characters. Twenty accents take 40 bytes and are cut to 16 of them;
  // 31 letters and an accent take 33 bytes, and since byte 32 would be half of the accent, it is
  // dropped whole. The no-break space and the ideographic space are trimmed like ordinary ones.
  const Case cases[] = {
      {"Studio Mac", "Studio Mac"},
      {"  \t Ana’s Laptop \n", "Ana’s Laptop"},
      {"      ", "Computer"},
      {"", "Computer"},
      {"\u00A0\u3000", "Computer"},
      {forty, std::string(32, 'a')},
      {twentyAccents, twentyAccents.substr(0, 32)},
      {std::string(31, 'b') + "é", std::string(31, 'b')}, // never splits a character
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.computer);
    const HostInfo computer(c.computer);
    EXPECT_EQ(AdoptionStore::localHostName(computer), c.expected);
    EXPECT_EQ(AdoptionStore(defaults, computer).localHostName(), c.expected);
  }
}

TEST_F(AdoptionStoreTest, SaveAdoptionPersistsAndPublishesInOrder) {
  AdoptionStore store(defaults, host);
  std::vector<std::string> events;
  // Subscribing does not deliver the current value, so events holds nothing but what saveAdoption
  // publishes afterwards.
  auto a = store.adoptedPeripheralUUID.subscribe([&](const std::optional<UUID> &uuid) {
    events.push_back("uuid " + (uuid ? uuid->uuidString() : std::string("-")));
  });
  auto b = store.adoptedHostName.subscribe([&](const std::optional<std::string> &name) {
    events.push_back("name " + name.value_or("-"));
  });
  int changes = 0;
  auto c = store.changed.connect([&] { ++changes; });

  // With no name given, the store saves the local host name, here short enough to stay uncut.
  store.saveAdoption(puck());
  EXPECT_EQ(events,
            (std::vector<std::string>{std::string("uuid ") + puckText, "name Ana’s Studio"}));
  // changed fires once for each of the two published values, not once for the whole save.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(defaults.stringValue(AdoptionStore::adoptedPeripheralUUIDKey), puckText);
  EXPECT_EQ(defaults.stringValue(AdoptionStore::adoptedHostNameKey), "Ana’s Studio");

  // A given host name is stored exactly as given: not trimmed, not cut.
  const std::string given = "  " + std::string(40, 'x') + " ";
  store.saveAdoption(puck(), given);
  EXPECT_EQ(defaults.stringValue(AdoptionStore::adoptedHostNameKey), given);
  EXPECT_EQ(store.adoptedHostName.get(), given);

  const AdoptionStore restarted(defaults, host);
  EXPECT_EQ(restarted.adoptedPeripheralUUID.get(), puck());
  EXPECT_EQ(restarted.adoptedHostName.get(), given);
}

TEST_F(AdoptionStoreTest, ClearAdoptionKeepsTheComputersIdentifiers) {
  AdoptionStore store(defaults, host);
  const std::string id = store.hostID();
  const std::int32_t unique = store.virtualMIDIUniqueID();
  store.saveAdoption(puck(), "Studio");

  std::vector<std::string> events;
  // Subscribed after the save, so the list shows the clearing alone, with the UUID going before
  // the name.
  auto a = store.adoptedPeripheralUUID.subscribe(
      [&](const std::optional<UUID> &uuid) { events.push_back(uuid ? "uuid" : "uuid -"); });
  auto b = store.adoptedHostName.subscribe(
      [&](const std::optional<std::string> &name) { events.push_back(name ? "name" : "name -"); });
  store.clearAdoption();
  EXPECT_EQ(events, (std::vector<std::string>{"uuid -", "name -"}));
  EXPECT_FALSE(defaults.contains(AdoptionStore::adoptedPeripheralUUIDKey));
  EXPECT_FALSE(defaults.contains(AdoptionStore::adoptedHostNameKey));
  EXPECT_EQ(defaults.stringValue(AdoptionStore::hostIDKey), id);
  EXPECT_EQ(defaults.integerValue(AdoptionStore::virtualMIDIUniqueIDKey), unique);
  EXPECT_EQ(AdoptionStore(defaults, host).adoptedPeripheralUUID.get(), std::nullopt);
}

TEST_F(AdoptionStoreTest, FailedWritesAreLoggedAndTheAdoptionStillPublished) {
  AdoptionStore store(defaults, host, &log);
  // From here on each write fails. The store still publishes the new adoption, so the running
  // program works with it although a restart would not find it.
  defaults.failWrites("settings folder is not writable");
  store.saveAdoption(puck(), "Studio");
  EXPECT_EQ(store.adoptedPeripheralUUID.get(), puck());
  EXPECT_TRUE(log.contains("Tessalumen adoption: could not save "
                           "com.halvorsine.dialgrove.adoptedPeripheralUUID: settings folder is "
                           "not writable"));
  // One line for the UUID and one for the name; hostID() then has to store a fresh identifier,
  // which fails too and adds the third line while the identifier is still returned.
  EXPECT_EQ(log.lines().size(), 2U);
  EXPECT_FALSE(store.hostID().empty());
  EXPECT_EQ(log.lines().size(), 3U);
}

} // namespace
} // namespace dialgrove
