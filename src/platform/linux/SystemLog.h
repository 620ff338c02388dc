#pragma once
// The system log on Linux: the systemd journal when its socket is there, else standard error in
// the form NSLog uses on a terminal ("<local time> <name>[<pid>:<tid>] <line>").

#include "platform/SystemLog.h"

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

  // Whether entries go to the journal (decided once, at construction).
  bool usesJournal() const { return useJournal_; }
  const std::string &identifier() const { return options_.identifier; }

private:
  bool sendToJournal(std::string_view line) const;
  void writeFallback(std::string_view line);

  Options options_;
  bool useJournal_ = false;
  std::mutex fallbackMutex_;
};

} // namespace dialgrove::platform::linux
