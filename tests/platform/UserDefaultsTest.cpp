/*
 * Checks a JSON-backed settings store against real files in a temporary folder. The usual pattern
 * is to write through one object and then read back through a new one or by parsing the file
 * directly, so that values held in memory cannot hide a missing write. Faults come from injected
 * readers, blocked folders, held locks and damaged contents; the recurring rule is that a refused
 * write stays visible in its own object while the file on disk is left as it was. The racing tests
 * add a second process or several threads on one file. A last test covers the in-memory fake.
 */
#include "platform/linux/UserDefaults.h"

#include "FileFaults.h"
#include "TempFolder.h"
#include "core/DefaultsDocument.h"
#include "platform/fake/StandardPaths.h"
#include "platform/fake/UserDefaults.h"
#include "platform/linux/FileLock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace dialgrove::platform::linux {
namespace {

namespace fs = std::filesystem;
using dialgrove::testing::finishesInChild;
using dialgrove::testing::OpenFaults;
using dialgrove::testing::readFile;
using dialgrove::testing::TempFolder;
using dialgrove::testing::writeFile;

constexpr const char *hostIDKey = "com.halvorsine.dialgrove.hostID";
constexpr const char *uniqueIDKey = "com.halvorsine.dialgrove.virtualMIDIUniqueID";
constexpr const char *pairedKey = "com.halvorsine.tessalumen.fc2.paired";

// The mask drops the file type and keeps the permission bits, so a regular file stored as 0100600
// compares equal to 0600. If stat fails, the expectation records it and the zeroed struct makes
// the result 0.
mode_t modeOf(const fs::path &p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Counts direct children only, without descending. Listing /proc/self/fd includes the descriptor
// opened for the listing itself, so such counts are only meaningful when compared with one
// another.
std::size_t entriesIn(const fs::path &folder) {
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator(folder)) {
    ++entries;
  }
  return entries;
}

class LinuxUserDefaults : public ::testing::Test {
protected:
  // The first name used for a set-aside copy. Later copies get a number after it, as in
  // ".corrupt.1".
  fs::path corrupt() const { return file.string() + ".corrupt"; }

  TempFolder temp;
  // Built from temp, so it must stay declared after it. The fixture does not create the parent
  // folders; the first successful write has to.
  fs::path file = temp.path() / "config/halvorsine/DialgroveCompanion.json";
};

TEST_F(LinuxUserDefaults, StandardFileIsUnderTheConfigFolder) {
  fake::StandardPaths paths(temp.path());
  EXPECT_EQ(UserDefaults::standardFile(paths),
            temp.path() / "home/.config/halvorsine/DialgroveCompanion.json");
  // Without a config folder there is no standard location, and the answer is empty rather than
  // some fallback path.
  paths.config_.reset();
  EXPECT_EQ(UserDefaults::standardFile(paths), std::nullopt);
}

TEST_F(LinuxUserDefaults, ValuesSurviveANewObjectAndRemovalPersists) {
  {
    // This object ends with the block, so every value checked further down through a new object
    // has to come from the disk.
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.stringValue(hostIDKey), std::nullopt);
    ASSERT_TRUE(defaults.setString(hostIDKey, "0D3C2F4E-1B2A-4C5D-8E9F-A0B1C2D3E4F5"));
    ASSERT_TRUE(defaults.setInteger(uniqueIDKey, -2147483648LL));
    ASSERT_TRUE(defaults.setBool(pairedKey, true));
    ASSERT_TRUE(defaults.setString("com.halvorsine.dialgrove.adoptedHostName", "Ana’s Studio"));
    // Removing a key that was never stored counts as success.
    ASSERT_TRUE(defaults.remove("com.halvorsine.never.written"));
  }
  EXPECT_EQ(modeOf(file), 0600U);
  EXPECT_EQ(modeOf(file.parent_path()), 0700U);

  // A writer that died between creating its temporary file and renaming it leaves litter that
  // the next write clears.
  const fs::path litter = file.parent_path() / ".DialgroveCompanion.json.tmp-999999-0-1";
  writeFile(litter, "{\"half\": ");
  writeFile(file.parent_path() / "unrelated.json", "{}");

  UserDefaults reopened(file);
  EXPECT_EQ(reopened.stringValue(hostIDKey), "0D3C2F4E-1B2A-4C5D-8E9F-A0B1C2D3E4F5");
  EXPECT_EQ(reopened.integerValue(uniqueIDKey), -2147483648LL);
  EXPECT_EQ(reopened.boolValue(pairedKey), true);
  EXPECT_EQ(reopened.stringValue("com.halvorsine.dialgrove.adoptedHostName"), "Ana’s Studio");

  // The first write made through this object, and therefore the one that must clear the litter
  // planted above.
  ASSERT_TRUE(reopened.remove(pairedKey));
  EXPECT_FALSE(fs::exists(litter));
  // remove() returns true only if the file was there, so this both proves that the clean-up spared
  // it and takes it away before the folder is counted below.
  EXPECT_TRUE(fs::remove(file.parent_path() / "unrelated.json")); // not ours: left alone
  EXPECT_EQ(UserDefaults(file).boolValue(pairedKey), std::nullopt);
  EXPECT_EQ(UserDefaults(file).stringValue(hostIDKey), "0D3C2F4E-1B2A-4C5D-8E9F-A0B1C2D3E4F5");
  // No temporary files are left behind.
  EXPECT_EQ(entriesIn(file.parent_path()), 2U); // the file and its lock file
}

TEST_F(LinuxUserDefaults, TwoObjectsOnOneFileSeeAndKeepEachOthersWrites) {
  UserDefaults first(file);
  UserDefaults second(file);
  ASSERT_TRUE(first.setInteger("a", 1));
  EXPECT_EQ(second.integerValue("a"), 1); // reloaded because the file changed
  ASSERT_TRUE(second.setInteger("b", 2)); // must not drop "a", which it never wrote
  ASSERT_TRUE(first.setInteger("c", 3));  // must not drop "b"
  const UserDefaults third(file);
  // The as_const calls give all three pointers the same type; with a mix of const and non-const
  // pointers the braced list would not deduce.
  for (const UserDefaults *d : {&std::as_const(first), &std::as_const(second), &third}) {
    EXPECT_EQ(d->integerValue("a"), 1);
    EXPECT_EQ(d->integerValue("b"), 2);
    EXPECT_EQ(d->integerValue("c"), 3);
  }
}

TEST_F(LinuxUserDefaults, WrongTypedValuesReadAsAbsentAndSurviveWrites) {
  // Each known key holds a type other than the one its reader asks for: a string for the integer,
  // a number for the boolean and a number for the string.
  writeFile(file, R"({"com.halvorsine.dialgrove.virtualMIDIUniqueID": "12345",
    "com.halvorsine.tessalumen.fc2.paired": 1, "com.halvorsine.dialgrove.hostID": 7,
    "future.setting": {"nested": [1, 2]}, "ok": "fine"})");
  UserDefaults defaults(file);
  EXPECT_EQ(defaults.integerValue(uniqueIDKey), std::nullopt);
  EXPECT_EQ(defaults.boolValue(pairedKey), std::nullopt);
  EXPECT_EQ(defaults.stringValue(hostIDKey), std::nullopt);
  EXPECT_EQ(defaults.stringValue("ok"), "fine");
  // A value of the wrong type makes that one key absent; it does not count as damage to the file.
  EXPECT_EQ(defaults.readProblem(), std::nullopt);

  ASSERT_TRUE(defaults.setBool("new", true));
  // Parsing the file directly shows the stored types, which the typed readers above report only as
  // absent. The write must carry over values it cannot interpret, including the nested object.
  const auto stored = DefaultsDocument::parse(readFile(file));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->stringValue(uniqueIDKey), "12345");
  EXPECT_EQ(stored->integerValue(pairedKey), 1);
  EXPECT_EQ(stored->rawValue("future.setting"), nlohmann::json::parse(R"({"nested": [1, 2]})"));
  EXPECT_EQ(stored->stringValue("ok"), "fine");
  EXPECT_EQ(stored->boolValue("new"), true);
  EXPECT_FALSE(fs::exists(fs::path(file.string() + ".corrupt")));
}

TEST_F(LinuxUserDefaults, UnreadableFileReadsEmptyAndIsSetAsideBeforeTheNextWrite) {
  // Damage is more than broken syntax: the array and null are valid JSON, but their top level is
  // not an object of keys.
  const char *damaged[] = {"{\"com.halvorsine.dialgrove.hostID\": \"0D3C2F4E-1B2A", "", "[1, 2]",
                           "\x00\x01garbage", "null"};
  for (const char *content : damaged) {
    SCOPED_TRACE(content);
    // Also clears the copy set aside in the previous round. If it stayed, the next one would be
    // named ".corrupt.1" and the path check below would fail.
    fs::remove_all(file.parent_path());
    writeFile(file, content);
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.stringValue(hostIDKey), std::nullopt);
    EXPECT_TRUE(defaults.readProblem().has_value());

    ASSERT_TRUE(defaults.setInteger(uniqueIDKey, 100001));
    const fs::path aside(file.string() + ".corrupt");
    EXPECT_EQ(defaults.setAsidePath(), aside);
    EXPECT_EQ(readFile(aside), content);
    EXPECT_EQ(UserDefaults(file).integerValue(uniqueIDKey), 100001);
    // The write replaced the damaged file with a good one, so the earlier problem no longer
    // applies.
    EXPECT_EQ(defaults.readProblem(), std::nullopt);
  }
}

// A healthy file that passingly cannot be opened is not damaged: nothing is set aside, the
// values already read stay, and writes are refused until it can be read again.
TEST_F(LinuxUserDefaults, AFailedOpenKeepsTheFileAndTheValuesAlreadyRead) {
  // Out of descriptors, permission denied and an input/output error: each says that the open
  // failed and nothing about the contents.
  for (const int error : {EMFILE, EACCES, EIO}) {
    SCOPED_TRACE(error);
    fs::remove_all(file.parent_path());
    ASSERT_TRUE(UserDefaults(file).setString(hostIDKey, "ABC"));
    const std::string healthy = readFile(file);

    OpenFaults faults;
    UserDefaults running(file, faults.reader(), UserDefaults::defaultLockTimeout);
    // This read succeeds before the fault starts, which gives the object a value to fall back on.
    EXPECT_EQ(running.stringValue(hostIDKey), "ABC");
    faults.fail(error);
    // Written by a separate object with an ordinary reader. The change makes the running object
    // want to reload, and that reload is what now fails.
    ASSERT_TRUE(UserDefaults(file).setBool(pairedKey, true)); // the file changes meanwhile
    EXPECT_EQ(running.stringValue(hostIDKey), "ABC");
    EXPECT_EQ(running.boolValue(pairedKey), std::nullopt) << "not read yet";
    ASSERT_TRUE(running.readProblem().has_value());
    EXPECT_NE(running.readProblem()->find("cannot open"), std::string::npos);

    // Writing from the stale copy would drop the paired key that was stored meanwhile, so the
    // write is refused and the value is kept in memory only.
    const auto refused = running.setInteger(uniqueIDKey, 7);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("cannot be read"), std::string::npos) << refused.error();
    EXPECT_EQ(running.integerValue(uniqueIDKey), 7); // still seen in this process

    OpenFaults startFaults;
    startFaults.fail(error);
    // An object created during the fault has no earlier values, so the key reads as absent even
    // though the file holds it.
    const UserDefaults starting(file, startFaults.reader(), UserDefaults::defaultLockTimeout);
    EXPECT_EQ(starting.stringValue(hostIDKey), std::nullopt);

    EXPECT_FALSE(fs::exists(corrupt()));
    faults.heal();
    // The first write after recovery merges three sources: the file's current keys, the 7 left
    // over from the refused write, and the new name.
    ASSERT_TRUE(running.setString("com.halvorsine.dialgrove.adoptedHostName", "Studio"));
    const UserDefaults after(file);
    EXPECT_EQ(after.stringValue(hostIDKey), "ABC");
    EXPECT_EQ(after.boolValue(pairedKey), true);
    EXPECT_EQ(after.integerValue(uniqueIDKey), 7);
    EXPECT_FALSE(fs::exists(corrupt()));
  }
}

// A FIFO left at the path (or a folder) is reported without blocking and is left in place.
TEST_F(LinuxUserDefaults, AFileThatIsNotRegularNeitherBlocksNorIsReplaced) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    if (fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      // The subfolder makes the folder non-empty, and finding it afterwards shows that the folder
      // was neither replaced nor emptied.
      fs::create_directories(file / "kept");
    }
    // A plain open of a FIFO for reading waits until a writer appears. Running the store in a
    // bounded child turns such a wait into a failed check instead of a stuck test run.
    EXPECT_TRUE(finishesInChild(10, [&] {
      UserDefaults defaults(file);
      const bool absent = !defaults.stringValue(hostIDKey) && defaults.readProblem();
      const auto written = defaults.setString(hostIDKey, "ABC");
      return absent && !written && written.error().find("not a regular file") != std::string::npos;
    }));
    EXPECT_EQ(fs::is_fifo(file), fifo);
    EXPECT_EQ(fs::is_directory(file / "kept"), !fifo);
    EXPECT_FALSE(fs::exists(corrupt()));
  }
}

// Each write against a held lock gives up after the time-out and leaves nothing running or open.
TEST_F(LinuxUserDefaults, TimedOutLockWaitsLeakNoThreadAndNoDescriptor) {
  fs::create_directories(file.parent_path());
  const fs::path lockFile = file.string() + ".lock";
  {
    // The holder lives in this same process, so the lock has to conflict between two holders in
    // one process as well as between processes.
    const auto held = FileLock::acquire(lockFile, std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    UserDefaults defaults(file, FileReader(), std::chrono::milliseconds(50));
    // The baselines are taken once the lock and the store exist, so only what the failed writes
    // leave behind can change the counts.
    const std::size_t threads = entriesIn("/proc/self/task");
    const std::size_t descriptors = entriesIn("/proc/self/fd");
    // Five rounds of 50 ms each. One leaked thread or descriptor per attempt would raise a count
    // by five.
    for (int i = 0; i < 5; ++i) {
      const auto result = defaults.setInteger(uniqueIDKey, i);
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().find("held by another writer"), std::string::npos);
    }
    EXPECT_EQ(entriesIn("/proc/self/task"), threads);
    EXPECT_EQ(entriesIn("/proc/self/fd"), descriptors);
  }
  // The holder above is gone with its block. A wait of zero succeeds only if the lock is free at
  // this very moment.
  EXPECT_TRUE(FileLock::acquire(lockFile, std::chrono::milliseconds(0)))
      << "nothing may still hold or wait for the lock";
}

// A file over the size bound is judged once, from its size, until it changes.
TEST_F(LinuxUserDefaults, AnOversizedFileIsNotReadAgainUntilItChanges) {
  // The wrapping adds 9 bytes before the filler and 2 after it, so the file is 11 bytes over the
  // bound and is otherwise valid JSON.
  writeFile(file, "{\"big\": \"" + std::string(DefaultsDocument::maxTextBytes, 'x') + "\"}");
  OpenFaults faults;
  UserDefaults defaults(file, faults.reader(), UserDefaults::defaultLockTimeout);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(defaults.stringValue("big"), std::nullopt);
  }
  // Creating the object and reading five times cost one open in total.
  EXPECT_EQ(faults.opens(), 1);
  EXPECT_TRUE(defaults.readProblem().has_value());

  ASSERT_TRUE(defaults.setBool(pairedKey, true));
  // The oversized file is set aside whole: its copy is still larger than the bound.
  EXPECT_GT(fs::file_size(corrupt()), DefaultsDocument::maxTextBytes);
  EXPECT_EQ(defaults.boolValue(pairedKey), true);
  EXPECT_EQ(defaults.readProblem(), std::nullopt);
}

// What was read within the bound is written back within it, and deep nesting is damage rather
// than a crash of the next write.
TEST_F(LinuxUserDefaults, LargeAndDeeplyNestedFilesSurviveTheNextWrite) {
  // Each pass adds 3 bytes, which gives a list of nearly a million elements.
  std::string flat = "{\"list\": [";
  while (flat.size() < 3'000'000) {
    flat += "1, ";
  }
  flat += "1], \"ok\": \"kept\"}";
  writeFile(file, flat);
  ASSERT_TRUE(UserDefaults(file).setBool(pairedKey, true));
  // The rewrite gains a key and still may not grow. Compact output drops the space after each
  // comma, which saves far more than the key costs; one element per indented line would exceed the
  // original size.
  EXPECT_LE(fs::file_size(file), flat.size());
  const UserDefaults reopened(file);
  EXPECT_EQ(reopened.readProblem(), std::nullopt);
  EXPECT_EQ(reopened.stringValue("ok"), "kept");
  EXPECT_EQ(reopened.boolValue(pairedKey), true);

  // The 100,000 opening brackets are matched by as many closing ones, so the text is well formed
  // and only its depth can be the reason to reject it.
  const std::string deep =
      "{\"deep\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  writeFile(file, deep);
  UserDefaults defaults(file);
  EXPECT_TRUE(defaults.readProblem().has_value());
  ASSERT_TRUE(defaults.setBool(pairedKey, false));
  EXPECT_EQ(readFile(corrupt()), deep);
  EXPECT_EQ(UserDefaults(file).boolValue(pairedKey), false);
}

TEST_F(LinuxUserDefaults, EarlierSetAsideCopiesAreKept) {
  writeFile(file, "first damage");
  ASSERT_TRUE(UserDefaults(file).setBool("x", true));
  writeFile(file, "second damage");
  // The first copy already has the plain name, so this one must take the next name instead of
  // overwriting it.
  ASSERT_TRUE(UserDefaults(file).setBool("y", true));
  EXPECT_EQ(readFile(file.string() + ".corrupt"), "first damage");
  EXPECT_EQ(readFile(file.string() + ".corrupt.1"), "second damage");

  // With no free name left the damaged file is not replaced.
  for (int n = 2; n < 100; ++n) {
    writeFile(file.string() + ".corrupt." + std::to_string(n), "older");
  }
  // The names ".corrupt" and ".corrupt.1" were used above and 2 to 99 are filled by the loop.
  // Replacing the file now would destroy the only copy of its contents, so the write has to fail.
  writeFile(file, "third damage");
  UserDefaults defaults(file);
  const auto result = defaults.setBool("z", true);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("not replacing"), std::string::npos) << result.error();
  EXPECT_EQ(readFile(file), "third damage");
  EXPECT_EQ(defaults.boolValue("z"), true); // still seen in this process
}

TEST_F(LinuxUserDefaults, FailedWritesAreKeptAndPersistedOnceTheFolderCanBeMade) {
  // A file where the settings folder should be makes every write fail.
  writeFile(temp.path() / "config/halvorsine", "in the way");
  UserDefaults defaults(file);
  const auto failed = defaults.setString(hostIDKey, "ABC");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("halvorsine"), std::string::npos) << failed.error();
  // A second failure must not push out the value kept from the first; both are read back from
  // memory below.
  EXPECT_FALSE(defaults.setBool(pairedKey, true));
  EXPECT_EQ(defaults.stringValue(hostIDKey), "ABC");
  EXPECT_EQ(defaults.boolValue(pairedKey), true);

  fs::remove(temp.path() / "config/halvorsine");
  // One successful write stores all three values, the two that failed earlier and this one.
  ASSERT_TRUE(defaults.setInteger(uniqueIDKey, 5));
  UserDefaults reopened(file);
  EXPECT_EQ(reopened.stringValue(hostIDKey), "ABC");
  EXPECT_EQ(reopened.boolValue(pairedKey), true);
  EXPECT_EQ(reopened.integerValue(uniqueIDKey), 5);
}

TEST(LinuxUserDefaultsWithoutFile, KeepsValuesInMemoryAndReportsWrites) {
  // Braces are needed here: with parentheses the line would declare a function instead of an
  // object.
  UserDefaults defaults{fs::path()};
  const auto result = defaults.setString(hostIDKey, "ABC");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("no settings folder"), std::string::npos);
  EXPECT_EQ(defaults.stringValue(hostIDKey), "ABC");
}

// The file must parse at every moment while another process keeps rewriting it, and two
// processes writing different keys must not lose each other's keys.
TEST_F(LinuxUserDefaults, RacingProcessesNeverTearTheFileNorDropKeys) {
  // The 64 KiB value makes each rewrite long enough that a reader could catch a half-written file
  // if the store wrote in place.
  ASSERT_TRUE(UserDefaults(file).setString("filler", std::string(64 * 1024, 'x')));
  constexpr int writesPerSide = 60;
  // The other side may write back to back for longer than the everyday bound on a loaded
  // machine; what is under test is tearing and lost keys, not how long a writer waits.
  const auto patient = [this] {
    return UserDefaults(file, FileReader(), std::chrono::seconds(60));
  };
  // Forked before either writer exists, so each side builds its own object and shares nothing but
  // the file.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UserDefaults writer = patient();
    // A failed expectation in the child would not reach the parent, so the result travels in the
    // exit status. Ending with _exit also skips the destructors, which keeps the child from
    // cleaning up the folder the parent still uses.
    int status = 0;
    for (int i = 0; i < writesPerSide; ++i) {
      if (!writer.setInteger("child." + std::to_string(i), i)) {
        status = 1;
      }
    }
    ::_exit(status);
  }

  UserDefaults writer = patient();
  int torn = 0, reads = 0;
  for (int i = 0; i < writesPerSide; ++i) {
    EXPECT_TRUE(writer.setInteger("parent." + std::to_string(i), i));
    // Three reads after each of the 60 writes make 180 chances to see a torn file while the child
    // is writing.
    for (int r = 0; r < 3; ++r, ++reads) {
      if (!DefaultsDocument::parse(readFile(file))) {
        ++torn;
      }
    }
  }
  int status = -1;
  // Waiting here ensures that all the child's writes are finished before the keys are checked.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";

  UserDefaults result(file);
  EXPECT_EQ(result.readProblem(), std::nullopt);
  for (int i = 0; i < writesPerSide; ++i) {
    EXPECT_EQ(result.integerValue("child." + std::to_string(i)), i);
    EXPECT_EQ(result.integerValue("parent." + std::to_string(i)), i);
  }
  // Neither loop wrote this key, so its survival shows that both sides carry along what they did
  // not set.
  EXPECT_EQ(result.stringValue("filler")->size(), 64U * 1024U);
}

TEST_F(LinuxUserDefaults, RacingThreadsWithTheirOwnObjectsKeepEveryKey) {
  constexpr int threads = 3, writesPerThread = 20;
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    UserDefaults observer(file);
    while (!done) {
      // The file does not exist until the first write lands, so a missing file is not counted as
      // torn.
      if (fs::exists(file) && !DefaultsDocument::parse(readFile(file))) {
        ++torn;
      }
      (void)observer.integerValue("t0.0");
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop goes on changing it; the counters
    // are shared by reference and outlive the joined threads.
    writers.emplace_back([&, t] {
      // As with racing processes: a loaded machine must not turn a long wait into a lost key.
      UserDefaults writer(file, FileReader(), std::chrono::seconds(60));
      for (int i = 0; i < writesPerThread; ++i) {
        if (!writer.setInteger("t" + std::to_string(t) + "." + std::to_string(i), i)) {
          ++failures;
        }
      }
    });
  }
  for (auto &w : writers) {
    w.join();
  }
  // Set only after the writers are joined, so the reader watches for the whole run and then stops.
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  UserDefaults result(file);
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < writesPerThread; ++i) {
      EXPECT_EQ(result.integerValue("t" + std::to_string(t) + "." + std::to_string(i)), i);
    }
  }
}

TEST(FakeUserDefaults, RecordsWritesAndInjectsFailures) {
  fake::UserDefaults defaults;
  // Stores a string under a key that is read as an integer, so the fake must report absence just
  // as the real store does.
  defaults.plant(uniqueIDKey, "not a number");
  EXPECT_EQ(defaults.integerValue(uniqueIDKey), std::nullopt);
  ASSERT_TRUE(defaults.setBool(pairedKey, true));
  defaults.failWrites("disk full");
  const auto failed = defaults.remove(pairedKey);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
  // The failed removal still takes effect in memory, matching how the real store keeps refused
  // changes.
  EXPECT_EQ(defaults.boolValue(pairedKey), std::nullopt);
  // The list holds the successful write and the failed removal; the planted value is not counted
  // as a write.
  EXPECT_EQ(defaults.writes(), (std::vector<std::string>{pairedKey, pairedKey}));
}

} // namespace
} // namespace dialgrove::platform::linux
