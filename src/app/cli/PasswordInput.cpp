#include "app/cli/PasswordInput.h"

#include "app/cli/Cli.h"

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace dialgrove::cli {

std::string readPassword(const std::string &command, const std::string &ssid) {
  const bool terminal = isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (terminal) {
    std::fprintf(stderr, "Password for %s: ", ssid.c_str());
    std::fflush(stderr);
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
  }
  std::string password;
  bool tooLong = false;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    if (password.size() >= maxPasswordBytes) {
      tooLong = true;
      break;
    }
    password.push_back(static_cast<char>(c));
  }
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
  }
  if (tooLong) {
    fail(command, "the password on standard input is longer than " +
                      std::to_string(maxPasswordBytes) + " bytes");
  }
  if (!password.empty() && password.back() == '\r') {
    password.pop_back();
  }
  return password;
}

} // namespace dialgrove::cli
