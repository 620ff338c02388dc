#pragma once
// A server a test starts that says on a pipe when it serves (Xvfb's -displayfd, dbus-daemon's
// --print-address): started with its output on /dev/null, killed when the test dies, waited
// for within a bound, and ended by its process id with its owner.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dialgrove::testing {

class ReportingDaemon {
public:
  // `arguments` starts with the program (looked up on PATH); "{fd}" in any of them becomes the
  // number of the pipe's write end. line() is absent when no whole line came within `timeout`.
  ReportingDaemon(std::vector<std::string> arguments, std::chrono::seconds timeout) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      return;
    for (std::string &argument : arguments) {
      if (const auto at = argument.find("{fd}"); at != std::string::npos)
        argument.replace(at, 4, std::to_string(fds[1]));
    }
    std::vector<char *> argv;
    for (std::string &argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::fcntl(fds[1], F_SETFD, 0); // the child keeps the write end across exec
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (const int null = ::open("/dev/null", O_RDWR); null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        break;
      char buffer[256];
      const auto n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0)
        break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (text.find('\n') == std::string::npos) {
      stop();
      return;
    }
    line_ = text.substr(0, text.find('\n'));
  }
  ~ReportingDaemon() { stop(); }
  ReportingDaemon(const ReportingDaemon &) = delete;
  ReportingDaemon &operator=(const ReportingDaemon &) = delete;

  // The first line it wrote on the pipe, without its newline.
  const std::optional<std::string> &line() const { return line_; }

  void stop() {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  std::optional<std::string> line_;
};

} // namespace dialgrove::testing
