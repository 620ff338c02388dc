#include "platform/linux/SystemLog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace dialgrove::platform::linux {

namespace {

bool isSocket(const std::filesystem::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

iovec field(const std::string &text) {
  return iovec{const_cast<char *>(text.data()), text.size()};
}

} // namespace

SystemLog::SystemLog() : SystemLog(Options{}) {}

SystemLog::SystemLog(Options options) : options_(std::move(options)) {
  if (options_.identifier.empty()) {
    options_.identifier = program_invocation_short_name ? program_invocation_short_name : "";
    if (options_.identifier.empty()) {
      options_.identifier = "dialgrove";
    }
  }
  useJournal_ = isSocket(options_.journalSocket);
}

void SystemLog::log(std::string_view line) {
  if (useJournal_ && sendToJournal(line)) {
    return;
  }
  writeFallback(line);
}

bool SystemLog::sendToJournal(std::string_view line) const {
  // Field by field rather than printf-style, so the text is never read as a format and may hold
  // any bytes, line feeds included.
  const std::string message = "MESSAGE=" + std::string(line);
  const std::string priority = "PRIORITY=" + std::to_string(LOG_NOTICE);
  const std::string ident = "SYSLOG_IDENTIFIER=" + options_.identifier;
  iovec fields[] = {field(message), field(priority), field(ident)};
  return sd_journal_sendv(fields, 3) >= 0;
}

void SystemLog::writeFallback(std::string_view line) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[64];
  const std::size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  std::string entry(stamp, stampLength);
  char rest[96];
  const int restLength =
      std::snprintf(rest, sizeof rest, ".%03lld ", static_cast<long long>(millis));
  entry.append(rest, static_cast<std::size_t>(restLength > 0 ? restLength : 0));
  entry += options_.identifier;
  entry += '[' + std::to_string(::getpid()) + ':' + std::to_string(::gettid()) + "] ";
  entry += line;
  entry += '\n';

  // One write per entry under a lock, so entries from several threads never interleave.
  std::lock_guard lock(fallbackMutex_);
  const char *p = entry.data();
  std::size_t left = entry.size();
  while (left > 0) {
    const ssize_t n = ::write(options_.fallbackFd, p, left);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return; // nowhere left to report to
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

} // namespace dialgrove::platform::linux
