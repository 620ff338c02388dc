/*
 * Gives the tests one call that starts the command, feeds it and returns once it has ended. After
 * the fork a poll loop writes stdin and reads both outputs until the child closes them, and then
 * the exit status is collected. A failed pipe or a stalled child is recorded as a test failure,
 * and a result is still returned.
 */
#pragma once
// Runs the built dialgrove binary directly (no shell) with optional stdin, capturing stdout,
// stderr and the exit status.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

namespace dialgrove::testing {

struct CliResult {
  std::string out;
  std::string err;
  int status = -1; // exit status, or -1 when the process did not exit normally
};

inline CliResult runDialgrove(const std::vector<std::string> &args, const std::string &input = {}) {
  CliResult result;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The originals include the write end of the child's own stdin; left open, it would keep end
    // of input from arriving.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      close(fd);
    std::vector<char *> argv;
    std::string program = DIALGROVE_CLI;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string &a : copies)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test process; the caller sees status 127.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child that exits with input unread would otherwise end the test process with SIGPIPE;
  // ignored, the write returns an error and stdin is closed.
  std::signal(SIGPIPE, SIG_IGN);

  // Feed stdin and drain both outputs together so that neither side can block on a full pipe.
  std::size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  } else {
    // POLLOUT promises only some room, so a large blocking write could stall the loop while the
    // child waits for its output to be read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  int outFd = out[0], errFd = err[0];
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0)
      fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0)
      fds[n++] = {errFd, POLLIN, 0};
    if (in[1] >= 0)
      fds[n++] = {in[1], POLLOUT, 0};
    // The 30 seconds count from the last activity, not from the start, since each pass polls
    // afresh.
    if (poll(fds, static_cast<nfds_t>(n), 30000) <= 0) {
      ADD_FAILURE() << "dialgrove did not finish";
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0)
        continue;
      if (fds[i].fd == in[1]) {
        const ssize_t k = write(in[1], input.data() + written, input.size() - written);
        if (k > 0)
          written += static_cast<std::size_t>(k);
        if (k < 0 || written == input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      char buffer[65536];
      const ssize_t k = read(fds[i].fd, buffer, sizeof buffer);
      std::string &sink = fds[i].fd == outFd ? result.out : result.err;
      if (k > 0) {
        sink.append(buffer, static_cast<std::size_t>(k));
      } else {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (in[1] >= 0)
    close(in[1]);
  if (outFd >= 0)
    close(outFd);
  if (errFd >= 0)
    close(errFd);
  int raw = 0;
  waitpid(pid, &raw, 0);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// A final newline adds no empty entry, while blank lines in between are kept.
inline std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line))
    result.push_back(line);
  return result;
}

} // namespace dialgrove::testing
