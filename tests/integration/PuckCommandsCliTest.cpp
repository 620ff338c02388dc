/*
 * Runs the puck commands against a simulated puck and checks the exit status, the JSON lines on
 * stdout and the texts on stderr. Many of the tests reduce a run's output to the values under one
 * key and compare that list. Options of the simulation stage an attached interface, a refused
 * write, a failed join or a write without response. Runs are tied together only by naming the same
 * state file, which the last tests use to follow an adoption from one process to the next.
 */
#include "RunCli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace dialgrove::testing {
namespace {

// The JSON lines of a command's output; the system log's go to stderr.
std::vector<nlohmann::json> statusLines(const std::string &out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    EXPECT_FALSE(j.contains("log")) << line;
    lines.push_back(std::move(j));
  }
  return lines;
}

// Gathers the values under the key, not the whole objects, in printed order. A null value counts
// as found, so a detached interface shows up as null; with no match the list is empty.
std::vector<nlohmann::json> linesWith(const std::string &out, const char *key) {
  std::vector<nlohmann::json> found;
  for (const auto &line : statusLines(out)) {
    if (line.contains(key)) {
      found.push_back(line[key]);
    }
  }
  return found;
}

// Searches for the whole compact object, braces included, so the text must be the complete log
// message and a log line with further keys does not match.
bool hasLog(const std::string &err, const std::string &text) {
  return err.find(nlohmann::json{{"log", text}}.dump()) != std::string::npos;
}

TEST(PuckCommandsCliTest, StatusIsOneObject) {
  const CliResult r = runDialgrove({"puck", "status", "--simulated", "--attached", "4i4"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One object on stdout, so that `| jq .state` reads it; the log on stderr.
  const auto lines = statusLines(r.out);
  ASSERT_EQ(lines.size(), 1U) << r.out;
  // The first newline is also the last character, so stdout is a single line. On empty output both
  // sides would be npos and compare equal, which the size assertion above rules out.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  const auto &s = lines[0];
  EXPECT_EQ(s["state"], "connected");
  EXPECT_EQ(s["name"], "Zerin TX");
  EXPECT_EQ(s["adoptedByThisMac"], false);
  EXPECT_EQ(s["hardwareModel"], "ZTX-BATV2");
  EXPECT_EQ(s["deviceInfo"]["v"], "0.4.2");
  EXPECT_EQ(s["wifiStatus"]["state"], "disconnected");
  EXPECT_EQ(s["otaStatus"]["state"], "idle");
  EXPECT_EQ(s["attachedInterface"], "Scarlett 4i4 4th Gen");
  EXPECT_EQ(s["lastError"], nullptr);
}

// Adopted as a 4i4 with an 18i20 attached: the refreshed device info starts the model sync.
TEST(PuckCommandsCliTest, AdoptWithAModelThenSyncsTheAttachedInterface) {
  const CliResult r =
      runDialgrove({"puck", "adopt", "--model", "4i4", "--simulated", "--attached", "18i20"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(linesWith(r.out, "banner"),
            (std::vector<nlohmann::json>{"Adopted for Scarlett 4i4 4th Gen",
                                         "Synced model to Scarlett 18i20 4th Gen"}));
  const auto infos = linesWith(r.out, "deviceInfo");
  ASSERT_EQ(infos.size(), 2U) << r.out;
  EXPECT_EQ(infos[0]["adopted"], true);
  // The model numbers these tests expect follow the order in the unknown-model message, from solo
  // = 0: 2i2 is 1, 4i4 is 2 and 18i20 is 5. The first report shows the adoption as a 4i4, the
  // second the sync to the attached 18i20.
  EXPECT_EQ(infos[0]["model"], 2);
  EXPECT_EQ(infos[1]["model"], 5);
  EXPECT_EQ(linesWith(r.out, "acknowledged").size(), 1U); // the adoption; the sync follows it
}

TEST(PuckCommandsCliTest, WiFiJoinSucceedsOrFailsWithItsReason) {
  const CliResult ok = runDialgrove({"puck", "wifi", "Studio Net", "--simulated"}, "s3cret\n");
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out.find("s3cret"), std::string::npos); // never printed, never logged
  EXPECT_EQ(ok.err.find("s3cret"), std::string::npos);
  EXPECT_TRUE(hasLog(ok.err, "Zerin TX Wi-Fi provision write acknowledged by puck")) << ok.err;
  auto states = linesWith(ok.out, "wifiStatus");
  // The first report must be connecting and the last connected; how many come between is left
  // open.
  ASSERT_GE(states.size(), 2U) << ok.out;
  EXPECT_EQ(states.front()["state"], "connecting");
  EXPECT_EQ(states.back()["state"], "connected");
  EXPECT_EQ(states.back()["ip"], "192.168.1.42");

  const CliResult failed = runDialgrove(
      {"puck", "wifi", "Studio Net", "--simulated", "--simulated-join-failure", "Wrong password"},
      "nope\n");
  ASSERT_EQ(failed.status, 0) << failed.err; // acknowledged; the join result is the puck's report
  states = linesWith(failed.out, "wifiStatus");
  ASSERT_FALSE(states.empty()) << failed.out;
  EXPECT_EQ(states.back()["state"], "failed");
  EXPECT_EQ(states.back()["reason"], "Wrong password");
}

// A write without response brings no acknowledgement, so the outcome has to come from the puck's
// own connected report. The log line names the write type, which shows that the option took
// effect.
TEST(PuckCommandsCliTest, WiFiWithoutResponseEndsOnThePucksReport) {
  const CliResult r =
      runDialgrove({"puck", "wifi", "Net", "--simulated", "--simulated-without-response"}, "pw\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hasLog(r.err, "Zerin TX Wi-Fi provision: writing 30 bytes (withoutResponse)"))
      << r.err;
  EXPECT_EQ(linesWith(r.out, "wifiStatus").back()["state"], "connected");
}

TEST(PuckCommandsCliTest, UpdateCheckAndInstallReports) {
  const CliResult check = runDialgrove({"puck", "ota-check", "--simulated"});
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(linesWith(check.out, "banner"),
            (std::vector<nlohmann::json>{"Checking for firmware updates on puck…"}));
  auto reports = linesWith(check.out, "otaStatus");
  ASSERT_EQ(reports.size(), 2U) << check.out;
  EXPECT_EQ(reports[0]["state"], "checking");
  EXPECT_EQ(reports[1]["state"], "available");
  EXPECT_EQ(reports[1]["latest"], "0.5.0");

  const CliResult install = runDialgrove({"puck", "ota-install", "--simulated"});
  ASSERT_EQ(install.status, 0) << install.err;
  std::vector<std::string> states;
  std::vector<int> progress;
  for (const auto &report : linesWith(install.out, "otaStatus")) {
    // Entries that are not objects have no state to read and are passed over.
    if (report.is_object()) {
      states.push_back(report["state"]);
      // A report without a progress number is stored as -1, which keeps the two lists in step:
      // downloading goes 0, 25, 50, 75, then verifying and rebooting both carry 100, and the final
      // idle has none.
      progress.push_back(report.value("progress", -1));
    }
  }
  EXPECT_EQ(states, (std::vector<std::string>{"downloading", "downloading", "downloading",
                                              "downloading", "verifying", "rebooting", "idle"}))
      << install.out;
  EXPECT_EQ(progress, (std::vector<int>{0, 25, 50, 75, 100, 100, -1}));
  EXPECT_EQ(linesWith(install.out, "deviceInfo").back()["v"], "0.5.0"); // back with the update

  const CliResult mode = runDialgrove({"puck", "ota-mode", "auto", "--simulated"});
  ASSERT_EQ(mode.status, 0) << mode.err;
  EXPECT_EQ(linesWith(mode.out, "otaStatus").back()["mode"], "auto");
}

TEST(PuckCommandsCliTest, OtherCommandsAndTheirAnswers) {
  struct Case {
    std::vector<std::string> args;
    std::string banner;
  };
  const std::vector<Case> cases = {
      {{"unadopt"}, "Puck unadopted (BLE bonds cleared on device)"},
      {{"forget-wifi"}, "Clearing Wi-Fi credentials on puck…"},
      {{"enter-ota"}, "Entering Wi-Fi OTA mode (SoftAP Tessalumen-OTA at 192.168.4.1)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args{"puck"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--simulated");
    const CliResult r = runDialgrove(args);
    // A failure here ends the whole test, not just this case; the trace set above names the
    // command.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesWith(r.out, "banner"), (std::vector<nlohmann::json>{c.banner})) << r.out;
    EXPECT_EQ(linesWith(r.out, "acknowledged").size(), 1U) << r.out;
  }
}

// The spaces around the network name are trimmed before it reaches the banner. The password is
// looked for in its quotes, as a JSON string value would show it.
TEST(PuckCommandsCliTest, UpdateModeOnANetwork) {
  const CliResult r =
      runDialgrove({"puck", "enter-ota", "--ssid", " Studio Net ", "--simulated"}, "pw\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(linesWith(r.out, "banner"),
            (std::vector<nlohmann::json>{
                "Entering Wi-Fi OTA mode on Studio Net (fallback: Tessalumen-OTA)"}));
  EXPECT_EQ(r.out.find("\"pw\""), std::string::npos);
}

TEST(PuckCommandsCliTest, FailuresExitOneWithTheirText) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  // The cases carry --simulated themselves because the last one must run without it. A name of two
  // spaces counts as no name, and the wifi command words a refused write differently from
  // ota-check and adopt.
  const std::vector<Case> cases = {
      {{"ota-check", "--simulated", "--simulated-write-error", "Busy."},
       "",
       "dialgrove puck ota-check: Command write failed: Busy.\n"},
      {{"adopt", "--model", "2i2", "--simulated", "--simulated-write-error", "Busy."},
       "",
       "dialgrove puck adopt: Command write failed: Busy.\n"},
      {{"wifi", "Net", "--simulated", "--simulated-write-error", "Insufficient authorization."},
       "pw\n",
       "dialgrove puck wifi: Puck rejected the Wi-Fi settings: Insufficient authorization.\n"},
      {{"wifi", "  ", "--simulated"},
       "pw\n",
       "dialgrove puck wifi: Enter a Wi-Fi network name (SSID) first.\n"},
      {{"adopt", "--simulated"},
       "",
       "dialgrove puck adopt: no Scarlett interface is attached: name the model with --model\n"},
      {{"adopt", "--model", "8i8", "--simulated"},
       "",
       "dialgrove puck adopt: unknown model \"8i8\" (solo, 2i2, 4i4, 16i16, 18i16, 18i20)\n"},
      {{"ota-mode", "sometimes", "--simulated"},
       "",
       "dialgrove puck ota-mode: MODE must be \"auto\" or \"notify\"\n"},
      {{"status", "--attached", "4i4"},
       "",
       "dialgrove puck status: the --simulated-... and --attached options need --simulated\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.message);
    std::vector<std::string> args{"puck"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = runDialgrove(args, c.input);
    EXPECT_EQ(r.status, 1) << r.out;
    // Each message ends in a newline, so further text on that line would fail the search. These
    // checks do not stop the loop, so one run shows every failing case.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

} // namespace
} // namespace dialgrove::testing

namespace dialgrove::testing {
namespace {

// The USB path in a scripted session: the adopted puck is told the interface plugged in later.
TEST(PuckCommandsCliTest, WatchSessionSyncsAnInterfacePluggedInLater) {
  const CliResult r = runDialgrove({"puck", "watch", "--simulated"},
                                   "{\"adopt\":\"4i4\"}\n{\"wait\":0.5}\n{\"attach\":\"2i2\"}\n"
                                   "{\"wait\":0.5}\n{\"detach\":\"2i2\"}\n{\"detach\":\"2i2\"}\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(linesWith(r.out, "banner"),
            (std::vector<nlohmann::json>{"Adopted for Scarlett 4i4 4th Gen",
                                         "Synced model to Scarlett 2i2 4th Gen"}))
      << r.out;
  EXPECT_EQ(linesWith(r.out, "attachedInterface"),
            (std::vector<nlohmann::json>{"Scarlett 2i2 4th Gen", nullptr}));
  EXPECT_NE(r.err.find("input line 6: no 2i2 is attached"), std::string::npos) << r.err;
}

} // namespace
} // namespace dialgrove::testing

#include "ChildProcess.h"
#include "TempFolder.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace dialgrove::testing {
namespace {

// `puck status` of the simulated puck with the state file, or without one when `state` is empty.
nlohmann::json simulatedStatus(const std::filesystem::path &state) {
  std::vector<std::string> args{"puck", "status", "--simulated"};
  if (!state.empty()) {
    args.insert(args.end(), {"--simulated-state", state.string()});
  }
  const CliResult r = runDialgrove(args);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = statusLines(r.out);
  // Anything but one line gives a null value. Looking up a key in it yields null again, so the
  // callers' comparisons fail with a message and do not crash.
  return lines.size() == 1 ? lines[0] : nlohmann::json();
}

// With a state file the simulated puck and this computer keep the adoption from one run to the
// next, as a real puck and the user defaults do; without one nothing is kept.
TEST(PuckCommandsCliTest, TheSimulatedAdoptionOutlivesTheRunInItsStateFile) {
  TempFolder folder;
  const auto state = folder.path() / "puck-state.json";
  const CliResult adopted =
      runDialgrove({"puck", "adopt", "--model", "2i2", "--simulated", "--simulated-state", state});
  ASSERT_EQ(adopted.status, 0) << adopted.err;

  // A new process reads the adoption back from both sides, what this computer remembers and what
  // the puck reports; the release further down must clear both.
  auto status = simulatedStatus(state);
  EXPECT_EQ(status["adoptedByThisMac"], true) << status;
  EXPECT_EQ(status["deviceInfo"]["adopted"], true) << status;
  EXPECT_EQ(status["deviceInfo"]["model"], 1) << status;     // the 2i2
  EXPECT_EQ(simulatedStatus({})["adoptedByThisMac"], false); // no file given: nothing read

  const CliResult released =
      runDialgrove({"puck", "unadopt", "--simulated", "--simulated-state", state});
  ASSERT_EQ(released.status, 0) << released.err;
  status = simulatedStatus(state);
  EXPECT_EQ(status["adoptedByThisMac"], false) << status;
  EXPECT_EQ(status["deviceInfo"]["adopted"], false) << status;
}

// Killed right after the puck took the adoption, the next run still finds it; a torn or foreign
// file reads as no adoption and is replaced whole at the next one.
TEST(PuckCommandsCliTest, TheStateFileSurvivesAKillAndATornFileReadsAsAbsent) {
  TempFolder folder;
  const auto state = folder.path() / "puck-state.json";
  const auto input = folder.path() / "input";
  // The temporary stream closes at the end of the statement, so the script is complete before the
  // child opens it.
  std::ofstream(input) << "{\"adopt\":\"4i4\"}\n";
  const auto log = folder.path() / "watch.log";
  // The shell sets up the stdin redirection, then exec replaces it with dialgrove, so the later
  // kill hits dialgrove itself and not a parent shell. The 60 seconds outlast the 20 allowed for
  // the adoption to reach the file.
  ChildProcess watch("sh", {}, log,
                     {"-c", std::string("exec '") + DIALGROVE_CLI +
                                "' puck watch --simulated --seconds 60 --simulated-state '" +
                                state.string() + "' < '" + input.string() + "'"});
  // Killed once the puck has taken the adoption (its state is in the file), while running on.
  auto stored = [&state] {
    std::ifstream in(state);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The puck's state sits in the file as JSON text inside a JSON string, hence the backslash
    // before each quote. A file that does not exist yet reads as empty text and counts as not
    // stored.
    return text.find("\\\"adopted\\\":true") != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!stored() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(stored()) << watch.log();
  // A process that had already ended could have saved its state on the way out; being alive here
  // shows that the file was written while it ran.
  ASSERT_TRUE(watch.alive()) << watch.log();
  watch.signal(SIGKILL);
  // The process must be gone before the next run uses the file.
  ASSERT_TRUE(watch.waitForExit(5));

  auto status = simulatedStatus(state);
  EXPECT_EQ(status["adoptedByThisMac"], true) << status;
  EXPECT_EQ(status["deviceInfo"]["model"], 2) << status; // the 4i4

  // The cases are a key cut off midway, four zero bytes, and valid JSON that is not an object. The
  // explicit length 4 is needed, as a string built from the literal alone would end at its first
  // zero byte and be empty.
  for (const std::string &torn : {std::string("{\"com.halvorsine.dialgrove.adopted"),
                                  std::string("\0\0\0\0", 4), std::string("[1,2]")}) {
    std::ofstream(state, std::ios::trunc | std::ios::binary) << torn;
    status = simulatedStatus(state);
    EXPECT_EQ(status["adoptedByThisMac"], false) << status;
    EXPECT_EQ(status["deviceInfo"]["adopted"], false) << status;
  }
  const CliResult adopted =
      runDialgrove({"puck", "adopt", "--model", "solo", "--simulated", "--simulated-state", state});
  ASSERT_EQ(adopted.status, 0) << adopted.err;
  // The solo is model 0; a missing model would read as null, which does not compare equal to 0.
  EXPECT_EQ(simulatedStatus(state)["deviceInfo"]["model"], 0);
}

} // namespace
} // namespace dialgrove::testing
