#pragma once
// A private D-Bus session bus for tests and the application harness: a dbus-daemon of its own
// (the system's session configuration, a socket in the temporary folder), waited for within a
// bound, and ended by its process id with the owner. Nothing of the user's session bus is used.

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

namespace dialgrove::testing {

class SessionBus {
public:
  // error() says why when the daemon did not come up.
  SessionBus() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error_ = "cannot make a pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::fcntl(fds[1], F_SETFD, 0); // the daemon writes its address here
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (const int null = ::open("/dev/null", O_RDWR); null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      const std::string fd = "--print-address=" + std::to_string(fds[1]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", fd.c_str(),
               static_cast<char *>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      error_ = "cannot fork";
      return;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        break;
      char buffer[256];
      const auto n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0)
        break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (line.find('\n') == std::string::npos) {
      error_ = "dbus-daemon did not start within 10 s (is the dbus-daemon package installed? "
               "scripts/setup installs it)";
      stop();
      return;
    }
    address_ = line.substr(0, line.find('\n'));
  }
  ~SessionBus() { stop(); }
  SessionBus(const SessionBus &) = delete;
  SessionBus &operator=(const SessionBus &) = delete;

  // The address for DBUS_SESSION_BUS_ADDRESS, once the daemon accepts connections.
  const std::optional<std::string> &address() const { return address_; }
  const std::string &error() const { return error_; }

private:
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

  pid_t pid_ = -1;
  std::optional<std::string> address_;
  std::string error_;
};

} // namespace dialgrove::testing
