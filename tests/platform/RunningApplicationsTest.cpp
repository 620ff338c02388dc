// The running-applications scan of /proc: the entry rules on their own, a process folder tree
// of the test's making, and the real process list with a child started under a Focusrite name.

#include "platform/linux/RunningApplications.h"

#include "TempFolder.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace dialgrove {
namespace {

namespace fs = std::filesystem;
using platform::RunningApplication;
using platform::linux::RunningApplications;
using namespace std::string_literals;

TEST(RunningApplicationsEntry, NamesAndIdentifiersFollowTheProcessFacts) {
  struct Case {
    const char *what;
    std::string comm;
    std::string cmdline;
    std::optional<std::string> executable;
    std::optional<RunningApplication> expected;
  };
  const std::vector<Case> cases = {
      {"plain program", "sleep",
       "/usr/bin/sleep\0"
       "30\0"s,
       "/usr/bin/sleep", RunningApplication{"/usr/bin/sleep", "sleep"}},
      {"started through a link: the name is the link's", "focusrite-test",
       "/tmp/x/focusrite-test\0"
       "30\0"s,
       "/usr/bin/sleep", RunningApplication{"/usr/bin/sleep", "focusrite-test"}},
      {"a name the kernel cut at 15 characters", "Focusrite Contr",
       "/opt/fc2/Focusrite Control 2\0"s, "/opt/fc2/Focusrite Control 2",
       RunningApplication{"/opt/fc2/Focusrite Control 2", "Focusrite Control 2"}},
      {"an argument 0 that is not the command's", "postgres", "postgres: writer\0"s,
       "/usr/lib/postgresql/bin/postgres",
       RunningApplication{"/usr/lib/postgresql/bin/postgres", "postgres"}},
      {"another user's process: no executable link", "focusrite", "/opt/focusrite\0"s, std::nullopt,
       RunningApplication{"/opt/focusrite", "focusrite"}},
      {"kernel thread", "kworker/0:1", "", std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RunningApplications::entry(c.comm, c.cmdline, c.executable), c.expected) << c.what;
  }
}

TEST(RunningApplicationsScan, ReadsProcessFoldersAndSkipsTheRest) {
  testing::TempFolder proc;
  testing::writeFile(proc.path() / "42" / "comm", "Focusrite Contr\n");
  testing::writeFile(proc.path() / "42" / "cmdline", "/opt/Focusrite Control 2\0--x\0"s);
  fs::create_symlink("/opt/Focusrite Control 2", proc.path() / "42" / "exe");
  testing::writeFile(proc.path() / "7" / "comm", "kthreadd\n");
  testing::writeFile(proc.path() / "7" / "cmdline", "");
  testing::writeFile(proc.path() / "self" / "comm", "not a process folder\n");
  fs::create_directories(proc.path() / "99"); // ended while scanned: no comm
  testing::writeFile(proc.path() / "meminfo", "MemTotal: 1 kB\n");

  RunningApplications scan(proc.path());
  EXPECT_EQ(scan.list(),
            (std::vector<RunningApplication>{{"/opt/Focusrite Control 2", "Focusrite Control 2"}}));
  EXPECT_TRUE(RunningApplications(proc.path() / "missing").list().empty());
}

// A child running /bin/sleep through a link of the given name; ended by its pid.
class Child {
public:
  explicit Child(const fs::path &link) {
    fs::create_symlink("/bin/sleep", link);
    std::string program = link.string();
    std::string seconds = "30";
    char *argv[] = {program.data(), seconds.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
      pid_ = -1;
    }
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
};

bool listed(const std::vector<RunningApplication> &apps, const std::string &name) {
  return std::any_of(apps.begin(), apps.end(),
                     [&](const RunningApplication &a) { return a.name == name; });
}

TEST(RunningApplicationsScan, SeesAChildStartedUnderAFocusriteName) {
  testing::TempFolder folder;
  // Of this test run alone, so that no other process on the machine can stand in for it.
  const std::string name = "focusrite-" + std::to_string(::getpid() % 100000);
  RunningApplications scan;
  EXPECT_FALSE(listed(scan.list(), name));
  {
    Child short_(folder.path() / name);
    Child long_(folder.path() / "Focusrite Control 2");
    ASSERT_GT(short_.pid(), 0);
    ASSERT_GT(long_.pid(), 0);
    // posix_spawn returns once the child exists; its new name shows after its exec, so look a
    // bounded number of times.
    std::vector<RunningApplication> apps;
    for (int attempt = 0; attempt < 200; ++attempt) {
      apps = scan.list();
      if (listed(apps, name) && listed(apps, "Focusrite Control 2")) {
        break;
      }
      ::usleep(10'000);
    }
    EXPECT_TRUE(listed(apps, name));
    EXPECT_TRUE(listed(apps, "Focusrite Control 2"));
    // This test's own process is there with its executable.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_TRUE(std::any_of(apps.begin(), apps.end(),
                            [&](const RunningApplication &a) { return a.bundleID == self; }));
  }
  EXPECT_FALSE(listed(scan.list(), name));
}

} // namespace
} // namespace dialgrove
