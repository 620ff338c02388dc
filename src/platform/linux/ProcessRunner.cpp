#include "platform/linux/ProcessRunner.h"

#include "platform/linux/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace dialgrove::platform::linux {

namespace {

using Clock = std::chrono::steady_clock;

// A close-on-exec descriptor numbered 3 or above, so that dup2 onto 0, 1 or 2 in the child never
// meets a descriptor that already has that number (dup2 onto itself would keep close-on-exec).
UniqueFd aboveStdio(int fd) {
  if (fd < 0 || fd > 2) {
    return UniqueFd(fd);
  }
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return UniqueFd(moved);
}

bool makePipe(UniqueFd &readEnd, UniqueFd &writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  readEnd = aboveStdio(fds[0]);
  writeEnd = aboveStdio(fds[1]);
  return readEnd.valid() && writeEnd.valid();
}

bool isExecutableFile(const std::filesystem::path &path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

Clock::duration secondsToDuration(double seconds) {
  if (!(seconds > 0)) // also NaN
    return Clock::duration::zero();
  seconds = std::min(seconds, 1e7); // far beyond any use; keeps the conversion in range
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

class SpawnSetup {
public:
  SpawnSetup() {
    actionsOk_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attrOk_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;
  ~SpawnSetup() {
    if (actionsOk_) {
      ::posix_spawn_file_actions_destroy(&actions_);
    }
    if (attrOk_) {
      ::posix_spawnattr_destroy(&attr_);
    }
  }

  bool prepare(int stdinFd, int stdoutFd, int stderrFd) {
    if (!actionsOk_ || !attrOk_) {
      return false;
    }
    if (::posix_spawn_file_actions_adddup2(&actions_, stdinFd, 0) != 0 ||
        ::posix_spawn_file_actions_adddup2(&actions_, stdoutFd, 1) != 0 ||
        ::posix_spawn_file_actions_adddup2(&actions_, stderrFd, 2) != 0) {
      return false;
    }
    // The parent may block or ignore signals (GUI toolkits, threads waiting in sigwait); the
    // child must still react to the SIGTERM of the time bound.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    return ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
           ::posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
           ::posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
           ::posix_spawnattr_setflags(&attr_, static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                                 POSIX_SPAWN_SETSIGDEF |
                                                                 POSIX_SPAWN_SETPGROUP)) == 0;
  }

  const posix_spawn_file_actions_t *actions() const { return &actions_; }
  const posix_spawnattr_t *attr() const { return &attr_; }

private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool actionsOk_ = false;
  bool attrOk_ = false;
};

struct Stream {
  UniqueFd fd;
  std::string *sink = nullptr;
};

class Child {
public:
  explicit Child(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
    // Readable once the child has exited; without it exit is checked every few milliseconds.
    pidfd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
  }

  int pidfd() const {
    return pidfd_.get();
  }

  // Exited yet? Leaves the child unreaped, so its id (and its group's id) stays reserved until
  // reap() and signals sent to either can never reach an unrelated process.
  bool exited() {
    if (exited_) {
      return true;
    }
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == pid_) {
      exited_ = true;
    } else if (rc < 0 && errno == ECHILD) {
      exited_ = true; // someone else reaped it; nothing left to wait for
    }
    return exited_;
  }

  void signal(int sig) {
    ::kill(-pid_, sig); // the child's group: whatever it started goes too
    if (!exited()) {
      ::kill(pid_, sig); // in case the child moved itself out of its group
    }
  }

  // Blocks until the child is gone and gives its wait status (-1 when it was reaped elsewhere).
  int reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        return -1;
      }
    }
    return status;
  }

private:
  pid_t pid_;
  UniqueFd pidfd_;
  bool exited_ = false;
};

class Drainer {
public:
  Drainer(std::vector<Stream> &streams, Child &child, std::size_t maxBytes, bool &truncated)
      : streams_(streams), child_(child), maxBytes_(maxBytes), truncated_(truncated) {}

  bool pipesOpen() const {
    return std::any_of(streams_.begin(), streams_.end(),
                       [](const Stream &s) { return s.fd.valid(); });
  }
  bool done() { return child_.exited() && !pipesOpen(); }

  // Reads whatever arrives until the child has exited with both pipes closed, or `until`.
  // Returns whether it finished.
  bool runUntil(Clock::time_point until) {
    while (!done()) {
      const auto now = Clock::now();
      if (now >= until) {
        return false;
      }
      auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      const bool watchExit = !child_.exited();
      if (watchExit && child_.pidfd() < 0) {
        waitMs = std::min<decltype(waitMs)>(waitMs, 10);
      }

      std::array<pollfd, 3> fds{};
      nfds_t count = 0;
      for (const Stream &s : streams_) {
        if (s.fd.valid()) {
          fds[count++] = pollfd{s.fd.get(), POLLIN, 0};
        }
      }
      if (watchExit && child_.pidfd() >= 0) {
        fds[count++] = pollfd{child_.pidfd(), POLLIN, 0};
      }

      const int ready =
          ::poll(fds.data(), count, static_cast<int>(std::min<decltype(waitMs)>(waitMs, 60'000)));
      if (ready < 0 && errno != EINTR) {
        return false;
      }
      if (ready <= 0) {
        continue;
      }
      for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) {
          continue;
        }
        for (Stream &s : streams_) {
          if (s.fd.valid() && s.fd.get() == fds[i].fd) {
            readSome(s);
          }
        }
      }
    }
    return true;
  }

  void closeAll() {
    for (Stream &s : streams_) {
      s.fd.reset();
    }
  }

private:
  void readSome(Stream &s) {
    char buffer[64 * 1024];
    const ssize_t n = ::read(s.fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno != EINTR && errno != EAGAIN) {
        s.fd.reset();
      }
      return;
    }
    if (n == 0) {
      s.fd.reset();
      return;
    }
    const std::size_t got = static_cast<std::size_t>(n);
    const std::size_t room = maxBytes_ > s.sink->size() ? maxBytes_ - s.sink->size() : 0;
    if (got > room) {
      truncated_ = true;
    }
    s.sink->append(buffer, std::min(got, room));
  }

  std::vector<Stream> &streams_;
  Child &child_;
  std::size_t maxBytes_;
  bool &truncated_;
};

} // namespace

std::optional<ProcessResult> ProcessRunner::run(const ProcessRequest &request) {
  if (!isExecutableFile(request.executable)) {
    return std::nullopt;
  }

  const std::string program = request.executable.string();
  std::vector<char *> argv;
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &argument : request.arguments) {
    if (argument.find('\0') != std::string::npos) {
      return std::nullopt; // cannot be passed verbatim
    }
    argv.push_back(const_cast<char *>(argument.c_str()));
  }
  argv.push_back(nullptr);

  ProcessResult result;
  UniqueFd devNull = aboveStdio(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd outRead, outWrite, errRead, errWrite;
  if (!devNull.valid() || !makePipe(outRead, outWrite)) {
    return std::nullopt;
  }
  if (!request.mergeStandardError && !makePipe(errRead, errWrite)) {
    return std::nullopt;
  }

  SpawnSetup setup;
  if (!setup.prepare(devNull.get(), outWrite.get(),
                     request.mergeStandardError ? outWrite.get() : errWrite.get())) {
    return std::nullopt;
  }

  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ) !=
      0) {
    return std::nullopt;
  }
  // Only the child may hold the write ends, or end of file would never come.
  outWrite.reset();
  errWrite.reset();
  devNull.reset();

  Child child(pid);
  std::vector<Stream> streams;
  streams.push_back(Stream{std::move(outRead), &result.standardOutput});
  if (!request.mergeStandardError) {
    streams.push_back(Stream{std::move(errRead), &result.standardError});
  }
  Drainer drainer(streams, child, request.maxOutputBytes, result.outputTruncated);

  const auto grace = secondsToDuration(request.killGraceSeconds);
  if (!drainer.runUntil(Clock::now() + secondsToDuration(request.timeoutSeconds))) {
    // Either the child overran, or it exited while something it started still holds the pipes.
    result.timedOut = !child.exited();
    child.signal(SIGTERM);
    if (!drainer.runUntil(Clock::now() + grace)) {
      child.signal(SIGKILL);
      // The kill cannot be ignored; this only collects the last output and closes the pipes
      // (a descendant that left the group may still hold them).
      drainer.runUntil(Clock::now() +
                       std::max(grace, Clock::duration(std::chrono::milliseconds(100))));
    }
  }
  drainer.closeAll();

  const int status = child.reap();
  if (status >= 0 && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (status >= 0 && WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  return result;
}

} // namespace dialgrove::platform::linux
