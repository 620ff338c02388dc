/*
 * Sends each log line to the journal's socket as a single datagram, or writes it with a time stamp
 * to the fallback descriptor. Whether the journal is tried at all is settled in the constructor,
 * yet each entry falls back on its own, so one failed send doesn't turn later lines away from the
 * journal. Only the fallback path takes a lock, as it may need several writes for one entry.
 */
#include "platform/linux/SystemLog.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace dialgrove::platform::linux {

namespace {

bool isSocket(const std::filesystem::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// One field of a native journal entry. A value with a line feed in it goes with its length
// (64-bit little-endian) instead of "=", so the text may hold any bytes.
void appendField(std::string &entry, std::string_view name, std::string_view value) {
  entry += name;
  if (value.find('\n') == std::string_view::npos) {
    entry += '=';
  } else {
    entry += '\n';
    // For the value "a\nb" the length is 3, sent as the byte 3 and then seven zero bytes. Taking
    // the low byte first keeps the order independent of the machine's own.
    std::uint64_t length = value.size();
    for (int i = 0; i < 8; ++i) {
      entry += static_cast<char>(length & 0xFF);
      length >>= 8;
    }
  }
  entry += value;
  entry += '\n';
}

int syslogPriority(SystemLog::Priority priority) {
  switch (priority) {
  case SystemLog::Priority::error:
    return LOG_ERR;
  case SystemLog::Priority::warning:
    return LOG_WARNING;
  case SystemLog::Priority::notice:
    return LOG_NOTICE;
  case SystemLog::Priority::info:
    return LOG_INFO;
  }
  return LOG_NOTICE;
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
  // The path must be shorter than sun_path so that its terminating zero fits too; sendToJournal
  // copies it without checking again. A path that is too long means the fallback, just like a
  // missing socket.
  useJournal_ = isSocket(options_.journalSocket) &&
                options_.journalSocket.string().size() < sizeof(sockaddr_un{}.sun_path);
  if (useJournal_) {
    journal_ = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    useJournal_ = journal_.valid();
  }
}

void SystemLog::log(std::string_view line) {
  write(Priority::notice, line);
}

void SystemLog::write(Priority priority, std::string_view line) {
  if (useJournal_ && sendToJournal(priority, line)) {
    return;
  }
  writeFallback(line);
}

bool SystemLog::sendToJournal(Priority level, std::string_view line) const {
  // Field by field rather than printf-style, so the text is never read as a format and may hold
  // any bytes, line feeds included.
  std::string entry;
  // Names, separators and the one-digit priority take 39 bytes, or 47 when the message has a line
  // feed and goes with its length, so 48 normally spares a second allocation.
  entry.reserve(line.size() + options_.identifier.size() + 48);
  appendField(entry, "MESSAGE", line);
  appendField(entry, "PRIORITY", std::to_string(syslogPriority(level)));
  appendField(entry, "SYSLOG_IDENTIFIER", options_.identifier);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = options_.journalSocket.string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const ssize_t sent = ::sendto(journal_.get(), entry.data(), entry.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr *>(&address), sizeof address);
  // A datagram goes whole or not at all. An entry too large for the socket makes sendto fail, and
  // write() then sends the line to the fallback.
  return sent == static_cast<ssize_t>(entry.size());
}

void SystemLog::writeFallback(std::string_view line) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The part of the current second, padded to three digits below: 7 ms is printed as ".007".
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
    // write may take only part of the entry; p and left then move on and the next pass sends the
    // rest, still under the lock.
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
