#pragma once
// The system log on Linux: the systemd journal when its socket is there (journald's native
// protocol: MESSAGE, PRIORITY as syslog's LOG_ERR, LOG_WARNING, LOG_NOTICE or LOG_INFO, and
// SYSLOG_IDENTIFIER), else standard error in the form NSLog uses on a terminal
// ("<local time> <name>[<pid>:<tid>] <line>"). An entry the journal refuses goes to standard
// error.

#include "platform/SystemLog.h"
#include "platform/linux/UniqueFd.h"

#include <filesystem>
#include <mutex>
#include <string>

namespace dialgrove::platform::linux {

class SystemLog final : public platform::SystemLog {
public:
  struct Options {
    std::filesystem::path journalSocket = "/run/systemd/journal/socket";
    int fallbackFd = 2;     // not owned
    std::string identifier; // SYSLOG_IDENTIFIER and the stderr name; empty = the program name
  };

  SystemLog();
  explicit SystemLog(Options options);

  void log(std::string_view line) override;
  void write(Priority priority, std::string_view line) override;

  // Whether entries go to the journal (decided once, at construction).
  bool usesJournal() const { return useJournal_; }
  const std::string &identifier() const { return options_.identifier; }

private:
  bool sendToJournal(Priority priority, std::string_view line) const;
  void writeFallback(std::string_view line);

  Options options_;
  bool useJournal_ = false;
  UniqueFd journal_; // a datagram socket; sendto() from several threads at once is safe
  std::mutex fallbackMutex_;
};

} // namespace dialgrove::platform::linux
