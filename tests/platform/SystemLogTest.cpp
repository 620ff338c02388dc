#include "platform/linux/SystemLog.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using LinuxSystemLog = dialgrove::platform::linux::SystemLog;

namespace {

// A pipe standing in for standard error; read back once the writers are done.
class CapturedFd {
public:
  CapturedFd() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_ = fds[0];
    write_ = fds[1];
  }
  ~CapturedFd() {
    ::close(read_);
    ::close(write_);
  }
  int fd() const { return write_; }
  std::string drain() const {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read_, buffer, sizeof buffer)) > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

private:
  int read_ = -1, write_ = -1;
};

TEST(LinuxSystemLogTest, WithoutAJournalWritesNSLogStyleLinesToTheFallback) {
  CapturedFd err;
  LinuxSystemLog log({.journalSocket = "/nonexistent/journal/socket",
                      .fallbackFd = err.fd(),
                      .identifier = "dialgrove-test"});
  EXPECT_FALSE(log.usesJournal());
  log.log("Tessalumen USB: removed 100% %s %n");
  log.log("Tessalumen two\nlines");
  const std::string pid = std::to_string(::getpid());
  const std::regex entry("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} dialgrove-test\\[" +
                         pid + ":\\d+\\] ");
  const std::string out = err.drain();
  const std::string first = out.substr(0, out.find('\n') + 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first, m, entry)) << first;
  EXPECT_EQ(m.position(0), 0);
  EXPECT_EQ(first.substr(static_cast<std::size_t>(m.length(0))),
            "Tessalumen USB: removed 100% %s %n\n")
      << "the text is never used as a format";
  EXPECT_NE(out.find("] Tessalumen two\nlines\n"), std::string::npos);
}

TEST(LinuxSystemLogTest, EntriesFromSeveralThreadsNeverInterleave) {
  CapturedFd err;
  LinuxSystemLog log({.journalSocket = "", .fallbackFd = err.fd(), .identifier = "t"});
  const std::string body(300, 'q');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        log.log(body);
      }
    });
  }
  for (auto &th : threads) {
    th.join();
  }
  const std::string out = err.drain();
  std::size_t lines = 0;
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1, ++lines)
    EXPECT_EQ(out.substr(end - body.size() - 2, body.size() + 2), "] " + body);
  EXPECT_EQ(lines, 100u);
}

TEST(LinuxSystemLogTest, ChoosesTheJournalWhenItsSocketExists) {
  const dialgrove::testing::TempFolder temp;
  const fs::path dir = temp.path();
  const fs::path socketPath = dir / "socket";
  const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socketPath.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

  CapturedFd err;
  LinuxSystemLog log({.journalSocket = socketPath, .fallbackFd = err.fd(), .identifier = "t"});
  EXPECT_TRUE(log.usesJournal());
  const fs::path plainFile = dir / "plain";
  std::ofstream(plainFile) << "x";
  LinuxSystemLog regularFile(
      {.journalSocket = plainFile, .fallbackFd = err.fd(), .identifier = "t"});
  EXPECT_FALSE(regularFile.usesJournal()) << "only a socket counts";

  ::close(sock);
}

} // namespace
