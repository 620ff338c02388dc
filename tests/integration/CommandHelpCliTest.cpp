// Every dialgrove command, as the command line itself lists them (--commands-json), has a --help
// that exits 0 and names its arguments, options and exit status, and a section of the man page.
// Commands added in any file are covered without touching this test.

#include "RunCli.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using testing::runDialgrove;

// One line of the listing, cut down to what the tests compare. Arguments and options share one
// list because the help is searched for both in the same way.
struct Command {
  std::string path; // the words after dialgrove
  std::string description;
  std::vector<std::string> names; // arguments and options
  bool isGroup = false;
};

// Turns a path into separate process arguments: "midi encode cc" gives three words, and an empty
// path gives none.
std::vector<std::string> words(const std::string &path) {
  std::vector<std::string> result;
  std::istringstream stream(path);
  std::string word;
  while (stream >> word)
    result.push_back(word);
  return result;
}

// Runs the program afresh on each call and reads one JSON object per output line. Failures here
// are non-fatal, since gtest's ASSERT macros cannot be used in a function that returns a value, so
// a bad line is reported against the calling test and skipped.
std::vector<Command> listedCommands() {
  const auto r = runDialgrove({"--commands-json"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Command> commands;
  for (const std::string &line : testing::lines(r.out)) {
    // With false as the last argument, malformed text yields a discarded value instead of an
    // exception, which lets the failure message quote the line.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      ADD_FAILURE() << "not a JSON object: " << line;
      continue;
    }
    Command c{j.value("command", ""), j.value("description", ""), {}, false};
    // A missing "command" or "description" falls back to an empty string, but at() throws when
    // "arguments", "options" or "subcommands" is absent, which fails the calling test.
    for (const char *key : {"arguments", "options"}) {
      for (const nlohmann::json &name : j.at(key))
        c.names.push_back(name.get<std::string>());
    }
    c.isGroup = !j.at("subcommands").empty();
    commands.push_back(std::move(c));
  }
  return commands;
}

// A file that cannot be opened gives an empty string, so callers have to check the content rather
// than expect an error.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CommandHelpCli, ListsTheCommandTreeOfEveryGroup) {
  const std::vector<Command> commands = listedCommands();
  std::vector<std::string> paths;
  for (const Command &c : commands)
    paths.push_back(c.path);
  // A few of every kind, so that an empty or cut-short listing fails.
  for (const char *expected : {"midi", "midi encode cc", "ocp1 command", "fc2 labels", "wifi parse",
                               "ota upload", "usb", "puck watch"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), expected), paths.end()) << expected;
}

TEST(CommandHelpCli, EveryCommandsHelpNamesWhatItTakesAndHowItEnds) {
  for (const Command &c : listedCommands()) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> args = words(c.path);
    args.push_back("--help");
    const auto r = runDialgrove(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(c.description.empty());
    // Matching just the first 40 characters lets the help wrap a longer description after that
    // point; substr takes a shorter one whole.
    EXPECT_NE(r.out.find(c.description.substr(0, 40)), std::string::npos) << r.out;
    // The trailing space makes the path end on a word boundary, so a usage line for a longer name
    // does not match.
    EXPECT_NE(r.out.find("Usage: dialgrove " + c.path + " "), std::string::npos) << r.out;
    for (const std::string &name : c.names)
      EXPECT_NE(r.out.find(name), std::string::npos) << name << " in\n" << r.out;
    // Groups are exempt: the exit status text is required of commands without subcommands.
    if (!c.isGroup) {
      EXPECT_NE(r.out.find("Exit status: "), std::string::npos) << r.out;
    }
  }
}

// The help is read on Linux: it names no macOS service, place or tool, save the product's fixed
// names (the JSON keys adoptedByThisMac and connectedAudioDeviceID) and `wifi parse`, whose subject
// is the saved output of the Mac's Wi-Fi tools (also listed in the help of `wifi`).
TEST(CommandHelpCli, NoHelpNamesAMacServiceSaveTheMacToolOutputsItParses) {
  // These must be erased before the search below, because they contain "Mac" and "AudioDevice",
  // which are both on the forbidden list.
  const std::vector<std::string> fixedNames = {"adoptedByThisMac", "connectedAudioDeviceID"};
  // Starts with the top-level help, then gains one argument list for each command that is not
  // exempt.
  std::vector<std::vector<std::string>> helps = {{"--help"}};
  for (const Command &c : listedCommands()) {
    if (c.path != "wifi parse" && c.path != "wifi") {
      helps.push_back(words(c.path));
      helps.back().push_back("--help");
    }
  }
  for (const auto &args : helps) {
    std::string text = runDialgrove(args).out;
    SCOPED_TRACE(text);
    for (const std::string &name : fixedNames) {
      // Each erase shortens the text and the search restarts from the beginning, so the loop ends
      // once no occurrence is left.
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
        text.erase(at, name.size());
    }
    for (const char *mac : {"Mac", "macOS", "CoreWLAN", "CoreAudio", "CoreMIDI", "AudioDevice",
                            "keychain", "System Settings", "Audio MIDI Setup", ".app", "en0",
                            "networksetup", "ipconfig", "system_profiler", "IOKit"})
      EXPECT_EQ(text.find(mac), std::string::npos) << "names " << mac;
  }
}

// A usage error exits with 2, explains itself on standard error and leaves standard output empty,
// so a script reading the output gets nothing to misread.
TEST(CommandHelpCli, UsageErrorsEndWithTwoAndRunNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {},                                   // no command
      {"no-such-command"},                  // unknown command
      {"fc2", "labels"},                    // missing argument
      {"usb", "--no-such-option"},          // unknown option
      {"ocp1", "command", "--handle", "1"}, // missing required options
  };
  for (const auto &args : cases) {
    const auto r = runDialgrove(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
  const auto version = runDialgrove({"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(version.out.rfind("dialgrove ", 0), 0u) << version.out;
}

TEST(CommandHelpCli, AWordThatNamesNoCommandIsNamedInTheError) {
  struct Case {
    std::vector<std::string> args;
    // Compared as a prefix of standard error. The first case spells out the full top-level list,
    // so adding a top-level command means updating it, while the "puck" case stops before its list
    // and is free to grow.
    std::string firstLine;
  };
  const Case cases[] = {
      {{"bogus"},
       "dialgrove: unknown command \"bogus\" (commands: midi, ocp1, fc2, wifi, ota, usb, puck, "
       "sync)"},
      {{"puck", "bogus", "--simulated"}, "dialgrove puck: unknown command \"bogus\" (commands: "},
      {{"midi", "encode", "sysex"}, "dialgrove midi encode: unknown command \"sysex\""},
      {{"--bogus"}, "dialgrove: unknown option \"--bogus\""},
  };
  for (const Case &c : cases) {
    const auto r = runDialgrove(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.firstLine, 0), 0u) << r.err;
  }
}

TEST(CommandHelpCli, TheManPageHasASectionForEveryCommand) {
  const std::string page = readFile(DIALGROVE_MAN_PAGE);
  ASSERT_FALSE(page.empty()) << "no man page at " << DIALGROVE_MAN_PAGE;
  // Text starting with this marker would mean that a value was not filled in when the page was
  // generated.
  EXPECT_EQ(page.find("@DIALGROVE_"), std::string::npos) << "a placeholder was left";
  for (const Command &c : listedCommands()) {
    // Roff writes hyphens as \-.
    std::string path;
    for (const char ch : "dialgrove " + c.path)
      path += ch == '-' ? std::string("\\-") : std::string(1, ch);
    // The closing quote is not part of the search, so a heading may continue after the command
    // path.
    EXPECT_NE(page.find(".SS \"" + path), std::string::npos) << c.path;
  }
}

// Test hooks stay out of every --help but are documented in the man page's "Test hooks".
TEST(CommandHelpCli, TestHooksAreLeftOutOfHelpAndListedInTheManPage) {
  // Reads the listing directly because Command does not carry the "testHooks" key.
  const auto r = runDialgrove({"--commands-json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = readFile(DIALGROVE_MAN_PAGE);
  // Later searches start at this offset, so a hook mentioned earlier in the page does not count as
  // documented.
  const auto hooksAt = page.find(".SS \"Test hooks\"");
  ASSERT_NE(hooksAt, std::string::npos);
  // Guards against a vacuous pass: with no hooks listed, the loops below would check nothing.
  std::size_t hookCount = 0;
  for (const std::string &line : testing::lines(r.out)) {
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    std::vector<std::string> args = words(j.value("command", ""));
    args.push_back("--help");
    // One help run per command serves the checks of all its hooks.
    const auto help = runDialgrove(args);
    for (const nlohmann::json &hook : j.at("testHooks")) {
      SCOPED_TRACE(j.value("command", "") + " " + hook.get<std::string>());
      ++hookCount;
      EXPECT_EQ(help.out.find(hook.get<std::string>()), std::string::npos) << help.out;
      std::string roffName;
      for (const char ch : hook.get<std::string>())
        roffName += ch == '-' ? std::string("\\-") : std::string(1, ch);
      EXPECT_NE(page.find(".B " + roffName, hooksAt), std::string::npos);
    }
  }
  // The simulated puck's refusals, at least.
  EXPECT_GE(hookCount, 3u);
  for (const char *hook : {"simulated\\-write\\-error", "simulated\\-join\\-failure",
                           "simulated\\-without\\-response"})
    EXPECT_NE(page.find(hook, hooksAt), std::string::npos) << hook;
}

TEST(CommandHelpCli, TheManPageRendersWithoutWarnings) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "groff is not installed";
  // -z suppresses the formatted page and 2>&1 sends diagnostics into the pipe, so whatever is read
  // back is a complaint; -ww turns on the full set of warnings.
  const std::string command = std::string("groff -man -ww -z ") + DIALGROVE_MAN_PAGE + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string warnings;
  char buffer[4096];
  // Reads until fread returns 0. Draining the pipe before pclose keeps groff from blocking on a
  // full pipe or being cut off while still writing.
  while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
    warnings.append(buffer, n);
  // pclose returns the child's wait status, which is 0 when the command exits normally with 0.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(warnings, "");
}

} // namespace
} // namespace dialgrove
