#include "platform/linux/SecretStore.h"
#include "platform/linux/KeyFileSecretStore.h"
#include "platform/linux/SecretServiceStore.h"

#include "FileFaults.h"
#include "SecretServiceStandIn.h"
#include "TempFolder.h"
#include "platform/fake/SecretStore.h"
#include "platform/fake/StandardPaths.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

extern char **environ;

namespace dialgrove::platform::linux {
namespace {

namespace fs = std::filesystem;
using dialgrove::testing::finishesInChild;
using dialgrove::testing::OpenFaults;
using dialgrove::testing::PrivateBus;
using dialgrove::testing::readFile;
using dialgrove::testing::SecretServiceStandIn;
using dialgrove::testing::TempFolder;
using dialgrove::testing::writeFile;
using Secret = platform::SecretStore::Secret;

// The hand-written JSON in the damaged-file tests spells out these two names. Change a constant
// and those literals must change with it, or the tests would look up entries that are not there.
constexpr const char *service = "com.halvorsine.tessalumen.fc2";
constexpr const char *account = "client-secret-key";

// Gives the same 32 bytes on every call, so tests can compare a stored key with a fresh call
// instead of keeping a copy.
Secret sampleKey() {
  Secret key(32);
  for (std::size_t i = 0; i < key.size(); ++i) {
    // The cast keeps the low eight bits: i = 6 gives 227, while i = 7 gives 264, which is stored
    // as 8.
    key[i] = static_cast<std::uint8_t>(i * 37 + 5); // covers 0x00-0xff style bytes
  }
  // The formula would put 5 at the front and 128 at the end (31 * 37 + 5 = 1152). A leading zero
  // byte exposes code that treats the key as a C string, and a trailing 0xFF is not valid UTF-8.
  key[0] = 0x00;
  key[31] = 0xFF;
  return key;
}

// Returns the permission bits with setuid, setgid and sticky but without the file type, so an
// exact comparison with 0600 also catches a stray special bit. If stat fails, the zeroed struct
// yields 0 after the failure is recorded.
mode_t modeOf(const fs::path &p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Gives each test its own data folder. The members build on one another in declaration order:
// paths needs temp, and folder needs paths. The fixture itself does not create the key folder,
// which lets tests see whether a store did.
class KeyFileStore : public ::testing::Test {
protected:
  TempFolder temp;
  fake::StandardPaths paths{temp.path()};
  // Dereferenced unchecked, so the paths must have a data folder here; without one standardFolder
  // returns nullopt, as RejectsBadNamesAndMissingFolder shows.
  fs::path folder = *KeyFileSecretStore::standardFolder(paths);
};

TEST_F(KeyFileStore, RoundTripsWithPrivateModesAndRemoves) {
  // Spelled out rather than derived, so that a change of the on-disk location cannot pass
  // unnoticed.
  EXPECT_EQ(folder, temp.path() / "home/.local/share/halvorsine/keys");
  const Secret key = sampleKey();
  {
    // This store is destroyed at the end of the block, so the reads further down have to come from
    // the file.
    KeyFileSecretStore store(folder);
    // Nothing exists on disk yet. That is a successful read of "no such key", not an error.
    EXPECT_EQ(store.read(service, account).value(), std::nullopt);
    ASSERT_TRUE(store.write(service, account, key));
    ASSERT_TRUE(store.write(service, "other", Secret{1, 2, 3}));
    // An empty secret is a stored value: it must read back as an empty Secret, not as nullopt.
    ASSERT_TRUE(store.write("another.service", account, Secret{}));
  }
  EXPECT_EQ(modeOf(folder), 0700U);
  EXPECT_EQ(modeOf(folder / "secrets.json"), 0600U);

  KeyFileSecretStore store(folder);
  EXPECT_EQ(store.read(service, account).value(), key);
  EXPECT_EQ(store.read(service, "other").value(), (Secret{1, 2, 3}));
  EXPECT_EQ(store.read("another.service", account).value(), Secret{});

  const Secret replacement(32, 0xAB);
  ASSERT_TRUE(store.write(service, account, replacement));
  // The first store is still alive here, so a new one finding the replacement shows that write
  // reached the file before it returned.
  EXPECT_EQ(KeyFileSecretStore(folder).read(service, account).value(), replacement);

  ASSERT_TRUE(store.remove(service, account));
  // Removing is idempotent, so callers need not check first whether the key exists.
  ASSERT_TRUE(store.remove(service, account)); // already gone
  EXPECT_EQ(store.read(service, account).value(), std::nullopt);
  EXPECT_EQ(store.read(service, "other").value(), (Secret{1, 2, 3}));
  EXPECT_EQ(modeOf(folder / "secrets.json"), 0600U);
  // Apart from the data file and its lock nothing may stay behind; a leftover temporary file could
  // hold a copy of the keys.
  for (const auto &entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "secrets.json" || name == "secrets.json.lock") << name;
  }
}

TEST_F(KeyFileStore, TightensAnExistingOpenFolder) {
  // The folder is made before the store sees it, and its mode is set by chmod because the mode
  // create_directories gives depends on the umask.
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(KeyFileSecretStore(folder).write(service, account, sampleKey()));
  EXPECT_EQ(modeOf(folder), 0700U);
}

TEST_F(KeyFileStore, DamagedFileIsReportedThenSetAsideOnWrite) {
  // Cut off inside the hex text, so the file as a whole is not valid JSON and no entry can be read
  // from it.
  const std::string damaged = "{\"com.halvorsine.tessalumen.fc2\": {\"client-secret-key\": \"00";
  writeFile(folder / "secrets.json", damaged);
  KeyFileSecretStore store(folder);
  const auto read = store.read(service, account);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("damaged"), std::string::npos) << read.error();

  ASSERT_TRUE(store.write(service, account, sampleKey()));
  // The old content survives byte for byte under the new name, so a write that starts afresh
  // destroys nothing that might still be recovered.
  EXPECT_EQ(readFile(folder / "secrets.json.corrupt"), damaged);
  EXPECT_EQ(store.read(service, account).value(), sampleKey());
}

TEST_F(KeyFileStore, DamagedEntryFailsAloneAndItsTextIsNotInTheError) {
  // The file is valid JSON, so the damage is confined to entries: "zz" is not hex, and 5 is not a
  // string. Their neighbour "0102" still decodes to the bytes 1 and 2.
  writeFile(folder / "secrets.json",
            R"({"com.halvorsine.tessalumen.fc2": {"client-secret-key": "abcdefzz9876",
                 "other": "0102", "number": 5}})");
  KeyFileSecretStore store(folder);
  for (const char *bad : {account, "number"}) {
    const auto read = store.read(service, bad);
    ASSERT_FALSE(read) << bad;
    // Error texts may be shown or logged, and the damaged text may be most of a real key, so not
    // even its start may appear.
    EXPECT_EQ(read.error().find("abcdef"), std::string::npos) << read.error();
  }
  EXPECT_EQ(store.read(service, "other").value(), (Secret{1, 2}));
}

// A key file that passingly cannot be opened still holds the pairing key: it reads as an error
// (never as absent, which would make a new key), whichever store is asked, and no write replaces
// or sets it aside.
TEST_F(KeyFileStore, AFailedOpenIsAnErrorAndKeepsTheKeyFile) {
  const Secret key = sampleKey();
  ASSERT_TRUE(KeyFileSecretStore(folder).write(service, account, key));
  // Compared after the failed write and remove of each round, to show that neither touched a byte.
  const std::string healthy = readFile(folder / "secrets.json");
  // One descriptor shortage, one permission error and one device error: the store must treat them
  // alike, although just some of them tend to pass by themselves.
  for (const int error : {EMFILE, EACCES, EIO}) {
    SCOPED_TRACE(error);
    OpenFaults faults;
    faults.fail(error);
    KeyFileSecretStore store(folder, faults.reader());
    const auto read = store.read(service, account);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("cannot open"), std::string::npos) << read.error();

    // With a different value in the keyring, a combined store that skipped the unreadable key file
    // would return 1, 2, 3 as if it were current.
    auto keyring = std::make_unique<fake::SecretStore>();
    ASSERT_TRUE(keyring->write(service, account, Secret{1, 2, 3})); // an older copy
    SecretStore withKeyring(std::move(keyring), folder, faults.reader());
    EXPECT_FALSE(withKeyring.read(service, account));
    // A null keyring stands for a machine without one; the failed open must not turn into "absent"
    // there either.
    SecretStore keyFileOnly(nullptr, folder, faults.reader());
    EXPECT_FALSE(keyFileOnly.read(service, account));

    // The file holds all entries together, so writing "other" without having read the rest would
    // drop the stored key. The write is refused instead.
    const auto written = store.write(service, "other", Secret{9});
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("cannot be read"), std::string::npos) << written.error();
    EXPECT_FALSE(store.remove(service, account));
    EXPECT_EQ(readFile(folder / "secrets.json"), healthy);
    EXPECT_FALSE(fs::exists(folder / "secrets.json.corrupt"));

    // The same store object recovers once opening works again, so the earlier failure was not
    // remembered.
    faults.heal();
    EXPECT_EQ(store.read(service, account).value(), key);
  }
}

TEST_F(KeyFileStore, AFIFOAtTheKeyFileNeitherBlocksNorIsReplaced) {
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "secrets.json").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears. The child process turns
  // such a hang into a failed expectation instead of a stuck test run.
  EXPECT_TRUE(finishesInChild(10, [&] {
    KeyFileSecretStore store(folder);
    // Both calls must fail for the child to report success; the write is tried once the read has
    // returned its error.
    return !store.read(service, account) && !store.write(service, account, sampleKey());
  }));
  EXPECT_TRUE(fs::is_fifo(folder / "secrets.json"));
  EXPECT_FALSE(fs::exists(folder / "secrets.json.corrupt"));
}

// The key file's writer serialises what it read; a deeply nested value must not crash it.
TEST_F(KeyFileStore, ADeeplyNestedKeyFileIsDamagedNotACrash) {
  // The brackets balance, so this is well-formed JSON of about 200 kB. It has to be turned down
  // for its depth, before recursion over 100,000 levels exhausts the stack.
  const std::string deep = "{\"x\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  writeFile(folder / "secrets.json", deep);
  KeyFileSecretStore store(folder);
  const auto read = store.read(service, account);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("damaged"), std::string::npos) << read.error();
  ASSERT_TRUE(store.write(service, account, sampleKey()));
  EXPECT_EQ(readFile(folder / "secrets.json.corrupt"), deep);
  EXPECT_EQ(store.read(service, account).value(), sampleKey());
}

TEST_F(KeyFileStore, RejectsBadNamesAndMissingFolder) {
  KeyFileSecretStore store(folder);
  // 0xC3 opens a two-byte UTF-8 sequence whose second byte is missing.
  const std::string invalidUtf8 = "acc\xC3";
  // The explicit length keeps the NUL and the "b"; without it the string would end at the NUL and
  // be the valid name "a".
  const std::string withNul("a\0b", 3);
  for (const std::string &name : {std::string(), invalidUtf8, withNul}) {
    EXPECT_FALSE(store.write(service, name, sampleKey()));
    EXPECT_FALSE(store.write(name, account, sampleKey()));
    EXPECT_FALSE(store.read(service, name));
    EXPECT_FALSE(store.remove(name, account));
  }
  // Checked before the next write: bad names are turned down before anything is created on disk.
  EXPECT_FALSE(fs::exists(folder));
  // One byte over 64 KiB, that is 65,537 bytes.
  EXPECT_FALSE(store.write(service, account, Secret(64 * 1024 + 1)));

  KeyFileSecretStore nowhere{fs::path()};
  EXPECT_FALSE(nowhere.write(service, account, sampleKey()));
  EXPECT_FALSE(nowhere.read(service, account));
  // Done last because it changes the fixture's paths; folder was computed earlier and keeps its
  // value.
  paths.data_.reset();
  EXPECT_EQ(KeyFileSecretStore::standardFolder(paths), std::nullopt);
}

TEST_F(KeyFileStore, ApplicationStoreWithoutKeyringUsesTheKeyFile) {
  // Switching the probe off makes the result independent of whether the machine running the test
  // has a keyring.
  SecretStore store(paths, SecretStore::Options{.trySecretService = false});
  EXPECT_FALSE(store.usesSecretService());
  EXPECT_NE(store.description().find((folder / "secrets.json").string()), std::string::npos);
  ASSERT_TRUE(store.write(service, account, sampleKey()));
  EXPECT_EQ(KeyFileSecretStore(folder).read(service, account).value(), sampleKey());
  ASSERT_TRUE(store.remove(service, account));
  EXPECT_EQ(store.read(service, account).value(), std::nullopt);
}

TEST_F(KeyFileStore, KeyringFirstWithTheKeyFileAsFallback) {
  auto keyringOwned = std::make_unique<fake::SecretStore>();
  // The store takes ownership below, so this reference is how the test keeps steering the fake. It
  // is valid as long as the store lives.
  fake::SecretStore &keyring = *keyringOwned;
  SecretStore store(std::move(keyringOwned), folder);
  KeyFileSecretStore keyFile(folder);
  const Secret key = sampleKey();

  // Stored while no keyring answered: still found, and the next write moves it to the keyring.
  ASSERT_TRUE(keyFile.write(service, account, key));
  EXPECT_EQ(store.read(service, account).value(), key);
  ASSERT_TRUE(store.write(service, account, key));
  EXPECT_EQ(keyring.entries().size(), 1U);
  // The write also cleared the key file's copy. Because reads prefer the key file, a copy left
  // there would hide later keyring values.
  EXPECT_EQ(keyFile.read(service, account).value(), std::nullopt);

  // A keyring that refuses: the write lands in the key file instead of being lost.
  keyring.failWith("Secret Service: collection is locked");
  const Secret newer(32, 0x42);
  ASSERT_TRUE(store.write(service, account, newer));
  // At this point the two places disagree: the keyring holds key, the key file holds newer.
  EXPECT_EQ(keyFile.read(service, account).value(), newer);
  EXPECT_EQ(store.read(service, account).value(), newer);
  keyring.failWith(std::nullopt); // the keyring's older copy must not win once it answers again
  EXPECT_EQ(store.read(service, account).value(), newer);
  keyring.failWith("Secret Service: collection is locked");

  // Nothing in the key file and a failing keyring: an error, not "absent", so that callers do
  // not replace a key that the locked keyring still holds.
  ASSERT_TRUE(keyFile.remove(service, account));
  const auto unknown = store.read(service, account);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("locked"), std::string::npos);
  // The key file is empty, but the keyring cannot confirm that its copy is gone, so reporting
  // success would be wrong.
  EXPECT_FALSE(store.remove(service, account));

  keyring.failWith(std::nullopt);
  ASSERT_TRUE(store.remove(service, account));
  EXPECT_TRUE(keyring.entries().empty());
  EXPECT_EQ(store.read(service, account).value(), std::nullopt);
}

TEST_F(KeyFileStore, AKeyKeptInTheKeyFileSaysWhereAndWhy) {
  const std::string file = (folder / "secrets.json").string();
  // No keyring at all.
  SecretStore alone(paths, SecretStore::Options{.trySecretService = false});
  // The note describes where a stored key lies, so without a key there is nothing to tell.
  EXPECT_EQ(alone.fallbackNote(service, account), std::nullopt) << "nothing stored yet";
  ASSERT_TRUE(alone.write(service, account, sampleKey()));
  EXPECT_EQ(alone.fallbackNote(service, account),
            "the key file " + file +
                " (readable only by you), because no Secret Service answers on the session bus");
  ASSERT_TRUE(alone.remove(service, account));

  // A keyring that refuses (locked), then one that takes it.
  auto keyringOwned = std::make_unique<fake::SecretStore>();
  fake::SecretStore &keyring = *keyringOwned;
  SecretStore store(std::move(keyringOwned), folder);
  keyring.failWith("org.freedesktop.Secret.Error.IsLocked: Cannot create an item in a locked "
                   "collection");
  // This store sees the refusal itself, so its note can quote the keyring's own error text.
  ASSERT_TRUE(store.write(service, account, sampleKey()));
  EXPECT_EQ(store.fallbackNote(service, account),
            "the key file " + file +
                " (readable only by you), because the Secret Service refused it "
                "(org.freedesktop.Secret.Error.IsLocked: Cannot create an item in a locked "
                "collection)");
  keyring.failWith(std::nullopt);
  ASSERT_TRUE(store.write(service, account, sampleKey()));
  EXPECT_EQ(store.fallbackNote(service, account), std::nullopt) << "in the keyring now";

  // Found in the key file at a later start, beside a keyring.
  ASSERT_TRUE(KeyFileSecretStore(folder).write(service, account, sampleKey()));
  // A new store did not witness the refusal and has no error text to quote, so the note gives the
  // general reason.
  SecretStore later(std::make_unique<fake::SecretStore>(), folder);
  EXPECT_EQ(later.fallbackNote(service, account),
            "the key file " + file +
                " (readable only by you), because the Secret Service refused it when it was "
                "stored");
}

// ---- detecting a Secret Service without hanging -------------------------------------------

using Clock = std::chrono::steady_clock;

TEST(SecretServiceProbe, NoBusOrASilentBusGivesUpWithinTheTimeout) {
  TempFolder temp;
  const auto start = Clock::now();
  // Nothing exists at this path, so connecting fails outright, without waiting for the time-out.
  EXPECT_FALSE(SecretServiceStore::available(std::chrono::milliseconds(300),
                                             "unix:path=" + (temp.path() / "none").string()));

  // A socket that accepts connections but never speaks.
  const fs::path socketPath = temp.path() / "silent";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct was zeroed and one byte is held back, so the path stays NUL-terminated.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  // The kernel completes connections into the backlog without any accept call. The client
  // therefore connects and then waits for an authentication reply that never comes, which is the
  // case the time-out has to end.
  ASSERT_EQ(::listen(listener, 4), 0);
  EXPECT_FALSE(SecretServiceStore::available(std::chrono::milliseconds(300),
                                             "unix:path=" + socketPath.string()));
  ::close(listener);
  // Generous bound: only a hang (the default D-Bus time-out is 25 s) would exceed it.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST(SecretServiceProbe, AnswersOnlyWhenTheSecretServiceNameIsOwned) {
  if (!PrivateBus::installed()) {
    GTEST_SKIP() << "dbus-daemon is not installed";
  }
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "private dbus-daemon did not start";
  // The bus answers here but nobody owns the service name, so a working bus alone must not count
  // as a keyring.
  EXPECT_FALSE(SecretServiceStore::available(std::chrono::milliseconds(2000), bus.address()));
  SecretServiceStandIn keyring(bus.address());
  ASSERT_TRUE(keyring.ok());
  EXPECT_TRUE(SecretServiceStore::available(std::chrono::milliseconds(2000), bus.address()));
}

// Points this process's session bus (for sd-bus and GLib alike) elsewhere for one test.
class SessionBusOverride {
public:
  explicit SessionBusOverride(const std::string &address) {
    if (const char *old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      // Copied at once, because the setenv call that follows may invalidate the pointer getenv
      // returned.
      old_ = old;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  // A copy would restore the variable a second time, at a moment of its own.
  SessionBusOverride(const SessionBusOverride &) = delete;
  SessionBusOverride &operator=(const SessionBusOverride &) = delete;
  ~SessionBusOverride() {
    // GLib ends the process when its shared session connection closes; the private bus is about
    // to go away, so turn that off first.
    if (GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      // The connection is the one shared by the whole process, so the setting also holds for
      // libsecret's use of it. The call above returned a reference of its own, released on the
      // next line.
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      g_object_unref(connection);
    }
    if (old_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

private:
  // Empty when the variable was not set at all; the destructor then unsets it rather than leaving
  // an empty address.
  std::optional<std::string> old_;
};

// A Secret Service stand-in on a private bus that the session bus variable points at, and an
// empty data folder for the key file. GIO keeps its session bus connection for the whole process,
// so each of these tests needs a process of its own (as ctest runs them).
class SecretServiceStoreOnAStandIn : public ::testing::Test {
protected:
  void SetUp() override {
    if (!PrivateBus::installed()) {
      GTEST_SKIP() << "dbus-daemon is not installed";
    }
    bus_.emplace();
    ASSERT_FALSE(bus_->address().empty()) << "private dbus-daemon did not start";
    keyring_.emplace(bus_->address());
    ASSERT_TRUE(keyring_->ok());
    session_.emplace(bus_->address());
  }

  // Optional, so that nothing starts before the check for dbus-daemon. Members are destroyed in
  // reverse, so the session override goes first, while the bus its destructor may talk to is still
  // running.
  std::optional<PrivateBus> bus_;
  std::optional<SecretServiceStandIn> keyring_;
  std::optional<SessionBusOverride> session_;
  TempFolder temp;
  const fake::StandardPaths paths{temp.path()};
};

TEST_F(SecretServiceStoreOnAStandIn, StoresReadsReplacesAndRemovesThroughLibsecret) {
  SecretServiceStandIn &keyring = *keyring_;
  SecretStore store(paths);
  ASSERT_TRUE(store.usesSecretService());
  const fs::path keyFile = *KeyFileSecretStore::standardFolder(paths) / "secrets.json";

  const auto unknownCalls = [&] {
    std::string text;
    for (const std::string &call : keyring.unknownCalls()) {
      text += "\n  " + call;
    }
    return text;
  };
  EXPECT_EQ(store.read(service, account).value(), std::nullopt);
  ASSERT_TRUE(store.write(service, account, sampleKey()));
  auto items = keyring.items();
  ASSERT_EQ(items.size(), 1U) << "calls the stand-in does not know:" << unknownCalls();
  // Refers into the local items map, so it must not be used once items is assigned again below.
  const auto &item = items.begin()->second;
  EXPECT_EQ(item.secret, sampleKey());
  EXPECT_EQ(item.attributes.at("service"), service);
  EXPECT_EQ(item.attributes.at("account"), account);
  EXPECT_FALSE(fs::exists(keyFile)); // nothing on disk when the keyring takes it
  EXPECT_EQ(store.read(service, account).value(), sampleKey());

  const Secret replacement(32, 0x5A);
  ASSERT_TRUE(store.write(service, account, replacement));
  items = keyring.items();
  // Still one item: the same service and account replace the old entry instead of adding a second
  // one.
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(items.begin()->second.secret, replacement);
  EXPECT_EQ(store.read(service, account).value(), replacement);

  // A keyring that refuses: the write lands in the key file, and reads find it there.
  keyring.refuse(true);
  ASSERT_TRUE(store.write(service, "other", Secret{9, 8, 7}));
  EXPECT_TRUE(fs::exists(keyFile));
  EXPECT_EQ(store.read(service, "other").value(), (Secret{9, 8, 7}));
  // This key lies in the keyring alone, so with the keyring refusing, the answer is an error
  // rather than nullopt.
  const auto lockedRead = store.read(service, account);
  ASSERT_FALSE(lockedRead);
  EXPECT_NE(lockedRead.error().find("locked"), std::string::npos) << lockedRead.error();
  keyring.refuse(false);

  ASSERT_TRUE(store.remove(service, account));
  // "other" was stored in the key file while the keyring refused, so this covers removal from the
  // fallback as well.
  ASSERT_TRUE(store.remove(service, "other"));
  EXPECT_TRUE(keyring.items().empty());
  EXPECT_EQ(store.read(service, account).value(), std::nullopt);
  EXPECT_EQ(store.read(service, "other").value(), std::nullopt);
  EXPECT_TRUE(keyring.unknownCalls().empty()) << unknownCalls();
}

TEST_F(SecretServiceStoreOnAStandIn, AKeyringThatNeverAnswersIsGivenUpOn) {
  SecretServiceStandIn &keyring = *keyring_;
  SecretStore store(paths, SecretStore::Options{.callTimeout = std::chrono::milliseconds(300)});
  ASSERT_TRUE(store.usesSecretService());

  keyring.stall(true);
  const auto read = store.read(service, account);
  ASSERT_FALSE(read);
  // The message carries the configured limit, which shows that callTimeout was applied and not the
  // longer D-Bus default.
  EXPECT_NE(read.error().find("did not answer within 300 ms"), std::string::npos) << read.error();
  // The write is not lost: it goes to the key file.
  ASSERT_TRUE(store.write(service, account, sampleKey()));
  EXPECT_EQ(
      KeyFileSecretStore(*KeyFileSecretStore::standardFolder(paths)).read(service, account).value(),
      sampleKey());
  keyring.stall(false);
}

TEST(FakeSecretStore, StoresAndFailsOnRequest) {
  fake::SecretStore store;
  ASSERT_TRUE(store.write(service, account, sampleKey()));
  EXPECT_EQ(store.read(service, account).value(), sampleKey());
  store.failWith("keyring locked");
  // The text passes through unchanged, so tests of other code can match on the message they set.
  EXPECT_EQ(store.read(service, account).error(), "keyring locked");
  EXPECT_FALSE(store.remove(service, account));
  store.failWith(std::nullopt);
  // The refused remove left the entry in place: failure mode blocks calls but does not alter what
  // is stored.
  EXPECT_EQ(store.entries().size(), 1U);
}

} // namespace
} // namespace dialgrove::platform::linux
