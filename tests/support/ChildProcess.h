#pragma once
// A program as a child process (the tray application, a tray host, a tool): started with fork and
// exec (so the moment of exec is known to the caller) with the arguments and environment a test
// gives, its output in a log file, killed when the starting process dies. Ended by its own
// process id; every wait is bounded.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace dialgrove::testing {

class ChildProcess {
public:
  // `overrides` replaces or adds variables of this process's environment; an empty value removes
  // the variable. Output (both streams) goes to `logFile`.
  ChildProcess(const std::string &program, const std::map<std::string, std::string> &overrides,
               std::filesystem::path logFile, const std::vector<std::string> &arguments = {})
      : logFile_(std::move(logFile)) {
    std::map<std::string, std::string> variables;
    for (char **entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const auto equals = text.find('=');
      if (equals != std::string::npos)
        variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto &[name, value] : overrides) {
      if (value.empty())
        variables.erase(name);
      else
        variables[name] = value;
    }
    std::vector<std::string> texts;
    for (const auto &[name, value] : variables)
      texts.push_back(name + "=" + value);
    std::vector<char *> environment;
    for (auto &text : texts)
      environment.push_back(text.data());
    environment.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);

    startedAt_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int log = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (log >= 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
      }
      if (null >= 0)
        ::dup2(null, STDIN_FILENO);
      // A bare name is looked up in PATH, as a shell would.
      ::execvpe(words.front().c_str(), argv.data(), environment.data());
      ::_exit(127);
    }
  }
  ~ChildProcess() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  pid_t pid() const { return pid_; }
  std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }
  bool running() const { return pid_ > 0 && !status_; }

  void signal(int number) const {
    if (running())
      ::kill(pid_, number);
  }

  // The wait status once the process has ended within `seconds`; nullopt while it runs on.
  std::optional<int> waitForExit(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!status_) {
      int status = 0;
      if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  // Whether the process is still there (a poll that collects its status when it has ended).
  bool alive() {
    waitForExit(0);
    return running();
  }

  // User plus system CPU time so far, in clock ticks, from /proc/PID/stat; nullopt when it cannot
  // be read.
  std::optional<long long> cpuTicks() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields follow the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
      return std::nullopt;
    std::vector<std::string> fields;
    std::string field;
    for (const char c : stat.substr(close + 2)) {
      if (c == ' ') {
        fields.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    // State is field 3 of the line; utime and stime are fields 14 and 15.
    if (fields.size() < 13)
      return std::nullopt;
    try {
      return std::stoll(fields[11]) + std::stoll(fields[12]);
    } catch (const std::exception &) {
      return std::nullopt;
    }
  }

  std::string log() const {
    std::ifstream in(logFile_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

private:
  std::filesystem::path logFile_;
  std::chrono::steady_clock::time_point startedAt_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

} // namespace dialgrove::testing
