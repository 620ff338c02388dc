/*
 * Runs small shell scripts through the process runner and checks the captured output, the exit
 * code or ending signal, the time bound and the clean-up of whatever a script started. The fixture
 * writes each script into a temporary folder, runs it, and reads process ids back from its output.
 * Those ids are remembered, so TearDown can kill leftovers even when a check failed halfway.
 * Elapsed time is measured against loose limits, which tell a prompt return from one that waited
 * for the bound without failing on a slow machine.
 */
#include "platform/linux/ProcessRunner.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using dialgrove::platform::ProcessRequest;
using dialgrove::platform::ProcessResult;
using Runner = dialgrove::platform::linux::ProcessRunner;

namespace {

// Spelled out field by field: designated initializers that skip members trip -Wextra on gcc.
ProcessRequest request(const fs::path &executable, double timeoutSeconds,
                       std::vector<std::string> arguments = {}) {
  ProcessRequest r;
  r.executable = executable;
  r.arguments = std::move(arguments);
  r.timeoutSeconds = timeoutSeconds;
  return r;
}

// Shared helpers for the script tests. TearDown runs before the members are destroyed, so the
// remembered processes are ended while the temporary folder still exists.
class ProcessRunnerTest : public ::testing::Test {
protected:
  void TearDown() override {
    // Whatever a script reported as started is ended here, by its id, even if a check failed.
    for (pid_t pid : started_) {
      // The test for a positive id matters because kill() with zero or a negative id signals whole
      // process groups.
      if (pid > 0 && alive(pid)) {
        ::kill(pid, SIGKILL);
      }
    }
  }

  fs::path script(const std::string &name, const std::string &body) {
    const fs::path path = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete on disk before anyone runs it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  ProcessResult mustRun(const ProcessRequest &r) {
    // A run that gives nothing is recorded as a failure but does not end the test; the caller goes
    // on with a default result, so later checks may fail as well.
    auto result = runner_.run(r);
    EXPECT_TRUE(result.has_value()) << r.executable;
    return result.value_or(ProcessResult{});
  }

  // Running, not merely a zombie waiting for its new parent to reap it.
  static bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat file means the process has already been reaped, which counts as not alive.
    if (!std::getline(stat, line)) {
      return false;
    }
    // The program name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the last one is searched for. The state letter follows after one space: in
    // "123 (sh) S 1" the parenthesis is at index 7 and the S at index 9.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  }

  // A killed process closes its pipes a moment before it is gone; give it that moment.
  static bool gone(pid_t pid) {
    // Bounded to five seconds, so a process that survives gives a failed check instead of a
    // hanging test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (alive(pid)) {
      if (std::chrono::steady_clock::now() > until) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Pids a script printed, one per line, remembered for clean-up.
  std::vector<pid_t> pidsIn(const std::string &text) {
    std::vector<pid_t> pids;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) {
        end = text.size();
      }
      const std::string line = text.substr(start, end - start);
      // Only lines made up entirely of digits count, so scripts can mix ids with other text:
      // "812", "found it" yields just 812.
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
        pids.push_back(static_cast<pid_t>(std::stol(line)));
      }
      // For a last line without a newline, end is the text size, so this steps past it and ends
      // the loop.
      start = end + 1;
    }
    started_.insert(started_.end(), pids.begin(), pids.end());
    return pids;
  }

  static double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  dialgrove::testing::TempFolder temp_;
  // Refers into temp_, so it has to be declared after it.
  const fs::path &dir_ = temp_.path();
  Runner runner_;
  std::vector<pid_t> started_;
};

TEST_F(ProcessRunnerTest, CapturesBothStreamsAndExitStatusWithStdinAtEndOfFile) {
  // With no file argument cat copies stdin, so the script only gets past its first command because
  // stdin is already at end of file; otherwise it would sit there until the 30 second bound.
  const auto path = script("streams.sh", "cat\necho out one\necho err >&2\necho out two\nexit 3");
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = mustRun(request(path, 30));
  EXPECT_EQ(r.standardOutput, "out one\nout two\n");
  EXPECT_EQ(r.standardError, "err\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_FALSE(r.termSignal);
  EXPECT_FALSE(r.timedOut);
  EXPECT_FALSE(r.succeeded());
  EXPECT_LT(secondsSince(start), 10.0) << "returns when the child ends, not at the time bound";

  ProcessRequest mergedRequest = request(path, 30);
  mergedRequest.mergeStandardError = true;
  const ProcessResult merged = mustRun(mergedRequest);
  // The stderr line sits between the two stdout lines, in the order the script wrote them, which
  // two separately collected streams could not show.
  EXPECT_EQ(merged.standardOutput, "out one\nerr\nout two\n");
  EXPECT_EQ(merged.standardError, "");
}

TEST_F(ProcessRunnerTest, DrainsLargeOutputOnBothPipesAtOnce) {
  // Fills stderr far past a pipe's buffer before writing stdout: reading one pipe at a time
  // would deadlock until the time bound.
  const auto path = script("big.sh", "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
                                     "head -c 5000000 /dev/zero | tr '\\0' o\n"
                                     "head -c 100000 /dev/zero | tr '\\0' E >&2");
  const ProcessResult r = mustRun(request(path, 60));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.standardOutput.size(), 5000000u);
  // 3000000 bytes written before stdout and 100000 after it.
  ASSERT_EQ(r.standardError.size(), 3100000u);
  EXPECT_EQ(r.standardOutput.find_first_not_of('o'), std::string::npos);
  // The first byte that is not a small e is at index 3000000, exactly where the second stderr
  // write begins, so nothing was lost or reordered.
  EXPECT_EQ(r.standardError.find_first_not_of('e'), 3000000u);
  EXPECT_FALSE(r.outputTruncated);
}

TEST_F(ProcessRunnerTest, KeepsAtMostTheOutputLimitWithoutStallingTheChild) {
  const auto path = script("flood.sh", "head -c 2000000 /dev/zero | tr '\\0' x\necho done >&2");
  ProcessRequest limited = request(path, 60);
  // Only 1000 of 2000000 bytes are kept, yet the rest must still be read: if the runner stopped
  // reading, the writer would block on a full pipe and the script would not reach its last echo.
  limited.maxOutputBytes = 1000;
  const ProcessResult r = mustRun(limited);
  EXPECT_EQ(r.standardOutput, std::string(1000, 'x'));
  EXPECT_EQ(r.standardError, "done\n");
  EXPECT_TRUE(r.outputTruncated);
  EXPECT_EQ(r.exitCode, 0);
}

TEST_F(ProcessRunnerTest, PassesArgumentsVerbatimWithoutAShell) {
  const fs::path marker = dir_ / "injected";
  // Three of these would create the marker file if a shell evaluated them; others would be
  // expanded, split or lose their quotes or padding.
  const std::vector<std::string> arguments = {"two words",
                                              "",
                                              "  padded  ",
                                              "$(touch " + marker.string() + ")",
                                              "`touch " + marker.string() + "`",
                                              "; touch " + marker.string(),
                                              "*",
                                              "$HOME",
                                              "'single'",
                                              "\"double\"",
                                              "back\\slash",
                                              "line\nfeed",
                                              "-n",
                                              "|&<>",
                                              "ünïcødé"};
  // A NUL ends each printed argument because one of them contains a newline. The empty argument
  // shows up as two NULs in a row.
  const auto path = script("args.sh", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done");
  const ProcessResult r = mustRun(request(path, 30, arguments));
  std::vector<std::string> received;
  std::size_t start = 0;
  for (std::size_t nul; (nul = r.standardOutput.find('\0', start)) != std::string::npos;
       start = nul + 1)
    received.push_back(r.standardOutput.substr(start, nul - start));
  EXPECT_EQ(received, arguments);
  EXPECT_FALSE(fs::exists(marker));

  // The explicit length of 3 keeps the NUL inside the string; built from the literal alone it
  // would stop after the a.
  EXPECT_FALSE(runner_.run(request(path, 30, {std::string("a\0b", 3)})))
      << "an argument with a NUL byte cannot be passed as given";
}

TEST_F(ProcessRunnerTest, GivesNothingAtOnceForWhatCannotBeRun) {
  std::ofstream(dir_ / "plain.txt") << "#!/bin/sh\necho never\n";
  // A valid script that lacks only the execute permission.
  fs::permissions(dir_ / "plain.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(dir_ / "folder");
  // This file exists and is executable, so looking at the file is not enough to refuse it; the
  // failure appears only when the system tries to execute it.
  std::ofstream(dir_ / "bad-interp.sh") << "#!/no/such/interpreter\n";
  fs::permissions(dir_ / "bad-interp.sh", fs::perms::owner_all);
  struct Case {
    const char *what;
    fs::path path;
  };
  const Case cases[] = {{"missing", dir_ / "no-such-tool"},
                        {"not executable", dir_ / "plain.txt"},
                        {"a folder", dir_ / "folder"},
                        {"empty path", fs::path()},
                        {"missing interpreter", dir_ / "bad-interp.sh"}};
  for (const Case &c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(runner_.run(request(c.path, 30))) << c.what;
    EXPECT_LT(secondsSince(start), 5.0) << c.what << ": must not wait for the time bound";
  }
}

TEST_F(ProcessRunnerTest, StopsAChildAtTheTimeBoundAndKeepsWhatItPrinted) {
  // Like a browsing tool that never exits on its own.
  const auto path = script("forever.sh", "echo $$\necho found it\nexec sleep 60");
  const auto start = std::chrono::steady_clock::now();
  // exec replaces the shell but keeps its process id, so the printed id belongs to the sleep
  // itself and SIGTERM ends it directly.
  const ProcessResult r = mustRun(request(path, 0.3));
  const auto pids = pidsIn(r.standardOutput);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.termSignal, SIGTERM);
  // A child ended by a signal has no exit code, so only the signal is set.
  EXPECT_FALSE(r.exitCode);
  EXPECT_NE(r.standardOutput.find("found it\n"), std::string::npos);
  EXPECT_LT(secondsSince(start), 10.0);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(gone(pids[0]));
}

TEST_F(ProcessRunnerTest, KillsAChildThatIgnoresSigtermTogetherWithWhatItStarted) {
  // The ignored SIGTERM is inherited by the background sleep too; only SIGKILL ends either.
  const auto path = script("stubborn.sh", "trap '' TERM\n"
                                          "sleep 60 &\necho $!\necho $$\n"
                                          "while :; do sleep 1; done");
  const auto start = std::chrono::steady_clock::now();
  ProcessRequest bounded = request(path, 0.3);
  // With 0.3 seconds to the bound and 0.3 seconds of grace before SIGKILL, the run should take a
  // little over half a second, far below the limit checked afterwards.
  bounded.killGraceSeconds = 0.3;
  const ProcessResult r = mustRun(bounded);
  const auto pids = pidsIn(r.standardOutput);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.termSignal, SIGKILL);
  EXPECT_LT(secondsSince(start), 10.0);
  // Both the background sleep and the shell must have reported an id, or the loop would prove less
  // than it seems to.
  ASSERT_EQ(pids.size(), 2u) << r.standardOutput;
  for (pid_t pid : pids) {
    EXPECT_TRUE(gone(pid)) << pid;
  }
}

TEST_F(ProcessRunnerTest, EndsWhatAFinishedChildLeftHoldingItsOutput) {
  const auto path = script("leaves.sh", "sleep 60 &\necho $!\necho finished");
  // The bound leaves a loaded machine time to start the shell; the test lasts that long.
  const auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the script's stdout, so the pipe stays open after the shell has
  // exited. Reaching the bound here ends the leftover without marking the run as timed out, since
  // the program itself had finished.
  const ProcessResult r = mustRun(request(path, 2.0));
  const auto pids = pidsIn(r.standardOutput);
  EXPECT_FALSE(r.timedOut) << "the program itself ended in time";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.standardOutput.find("finished\n"), std::string::npos);
  EXPECT_LT(secondsSince(start), 10.0);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(gone(pids[0]));
}

TEST_F(ProcessRunnerTest, ChildGetsDefaultSignalsWhateverTheCallerBlocks) {
  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // A signal mask is inherited across fork and exec, so blocking SIGTERM in this thread would
  // shield the child unless the runner resets the mask.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
  const auto path = script("sleeper.sh", "echo $$\nexec sleep 60");
  ProcessRequest patient = request(path, 0.2);
  // If SIGTERM stayed blocked, the child would last through this grace period and be ended by
  // SIGKILL, which the check on the ending signal would catch.
  patient.killGraceSeconds = 5;
  // mustRun does not leave the test on failure, so the caller's own mask is put back on the next
  // line either way.
  const ProcessResult r = mustRun(patient);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Called only to remember the id for TearDown.
  pidsIn(r.standardOutput);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.termSignal, SIGTERM) << "the child must not inherit the blocked SIGTERM";
}

} // namespace
