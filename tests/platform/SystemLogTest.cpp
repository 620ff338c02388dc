/*
 * Exercises the system log's two outputs, the journal's socket and a fallback descriptor, without
 * touching the machine's real ones. A nonblocking pipe takes the place of standard error, and a
 * datagram socket in a temporary folder takes the place of journald. Tests log through a SystemLog
 * pointed at these, then read back the raw bytes and check the line layout, the journal fields or
 * which output was chosen. Reading happens after the writing is finished, so what was written has
 * to fit in the pipe or socket queue.
 */
#include "platform/linux/SystemLog.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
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
  // O_NONBLOCK lets drain stop at an empty pipe. The write end is still open then, so a blocking
  // read would wait forever instead of reporting the end.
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
  // Reading consumes the bytes, so a second call returns just what was written since the first.
  // The loop ends when read gives -1 on the empty pipe.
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
  // Without a newline, find returns npos and adding 1 wraps to 0, so the line is empty and the
  // regex assertion below fails.
  const std::string first = out.substr(0, out.find('\n') + 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first, m, entry)) << first;
  // regex_search accepts a match anywhere in the line, so the position is checked to rule out text
  // before the timestamp.
  EXPECT_EQ(m.position(0), 0);
  EXPECT_EQ(first.substr(static_cast<std::size_t>(m.length(0))),
            "Tessalumen USB: removed 100% %s %n\n")
      << "the text is never used as a format";
  EXPECT_NE(out.find("] Tessalumen two\nlines\n"), std::string::npos);
}

TEST(LinuxSystemLogTest, EntriesFromSeveralThreadsNeverInterleave) {
  CapturedFd err;
  LinuxSystemLog log({.journalSocket = "", .fallbackFd = err.fd(), .identifier = "t"});
  // An entry is roughly 340 bytes, so the 100 entries come to about 34 KB. That fits Linux's
  // default 64 KiB pipe, which matters because nothing reads until the threads have joined.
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
  // The body holds no newline, so each newline found ends one entry. The 302 characters before it
  // must be "] " and the 300 q's; a piece of another thread's entry in between would break that
  // match.
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1, ++lines)
    EXPECT_EQ(out.substr(end - body.size() - 2, body.size() + 2), "] " + body);
  EXPECT_EQ(lines, 100u);
}

// A datagram socket bound at `path`, standing in for the journal's; -1 when that failed.
int boundDatagramSocket(const fs::path &path) {
  const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // std::string::copy adds no terminator; the zeroed address and the byte held back provide it.
  path.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    if (sock >= 0) {
      ::close(sock);
    }
    return -1;
  }
  return sock;
}

// journald's native protocol as it reads it: "NAME=value\n", or "NAME\n" + 64-bit little-endian
// length + value + "\n".
std::map<std::string, std::string> journalFields(const std::string &datagram) {
  std::map<std::string, std::string> fields;
  std::size_t at = 0;
  while (at < datagram.size()) {
    const auto end = datagram.find('\n', at);
    const auto equals = datagram.find('=', at);
    // An '=' before the line's end marks the simple form. For "PRIORITY=3\n" the '=' is at 8 and
    // the newline at 10, giving the value "3". An '=' after the newline belongs to a later value
    // or field, so the name line starts the length-prefixed form.
    if (equals != std::string::npos && equals < end) {
      fields[datagram.substr(at, equals - at)] = datagram.substr(equals + 1, end - equals - 1);
      at = end + 1;
      continue;
    }
    const std::string name = datagram.substr(at, end - at);
    std::uint64_t length = 0;
    // Starts at the last byte because the length is little-endian. The cast to unsigned char keeps
    // bytes of 0x80 and above from being sign-extended into the higher bits.
    for (int i = 7; i >= 0; --i)
      length = (length << 8) |
               static_cast<unsigned char>(datagram[end + 1 + static_cast<std::size_t>(i)]);
    fields[name] = datagram.substr(end + 9, length);
    // Skips the newline after the name, 8 length bytes, the value and its closing newline.
    // "two\nlines = %s" has 14 bytes, so the next field starts at end + 24.
    at = end + 9 + length + 1;
  }
  return fields;
}

TEST(LinuxSystemLogTest, JournalEntriesCarryTheirPriorityAndTheWholeText) {
  const dialgrove::testing::TempFolder temp;
  const fs::path socketPath = temp.path() / "journal";
  const int sock = boundDatagramSocket(socketPath);
  ASSERT_GE(sock, 0);
  CapturedFd err;
  LinuxSystemLog log({.journalSocket = socketPath, .fallbackFd = err.fd(), .identifier = "dg"});
  ASSERT_TRUE(log.usesJournal());

  log.error("Tessalumen OTA: HTTP 500");
  log.warning("Tessalumen USB: device monitoring unavailable (no udev)");
  log.log("Tessalumen USB: removed Scarlett 2i2 4th Gen");
  log.write(LinuxSystemLog::Priority::info, "two\nlines = %s");

  // The four calls above, in order, with syslog's err, warning, notice and info levels. A plain
  // log() call is expected as notice, 5.
  const struct {
    const char *priority;
    const char *message;
  } expected[] = {{"3", "Tessalumen OTA: HTTP 500"},
                  {"4", "Tessalumen USB: device monitoring unavailable (no udev)"},
                  {"5", "Tessalumen USB: removed Scarlett 2i2 4th Gen"},
                  {"6", "two\nlines = %s"}};
  for (const auto &e : expected) {
    char buffer[4096];
    // Each entry is one datagram and they arrive in the order sent. MSG_DONTWAIT turns a missing
    // entry into a failed assertion instead of a hang.
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
    ASSERT_GT(n, 0) << e.message;
    const auto fields = journalFields(std::string(buffer, static_cast<std::size_t>(n)));
    EXPECT_EQ(fields.at("PRIORITY"), e.priority) << e.message;
    EXPECT_EQ(fields.at("MESSAGE"), e.message);
    EXPECT_EQ(fields.at("SYSLOG_IDENTIFIER"), "dg");
  }
  EXPECT_EQ(err.drain(), "");
  ::close(sock);
}

TEST(LinuxSystemLogTest, ChoosesTheJournalWhenItsSocketExists) {
  const dialgrove::testing::TempFolder temp;
  const fs::path dir = temp.path();
  const fs::path socketPath = dir / "socket";
  const int sock = boundDatagramSocket(socketPath);
  ASSERT_GE(sock, 0);

  CapturedFd err;
  LinuxSystemLog log({.journalSocket = socketPath, .fallbackFd = err.fd(), .identifier = "t"});
  EXPECT_TRUE(log.usesJournal());
  const fs::path plainFile = dir / "plain";
  // The temporary stream closes at the end of this statement, so the file exists before the next
  // logger is built.
  std::ofstream(plainFile) << "x";
  LinuxSystemLog regularFile(
      {.journalSocket = plainFile, .fallbackFd = err.fd(), .identifier = "t"});
  EXPECT_FALSE(regularFile.usesJournal()) << "only a socket counts";

  ::close(sock);
}

} // namespace
