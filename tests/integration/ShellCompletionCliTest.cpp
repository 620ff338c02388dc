// The bash and zsh completions the build writes from the command tree: run in the shells
// themselves (zsh's completion system stood in by the three functions the script calls), they
// offer the commands and options --help lists, files where an argument or a value goes, and
// no test hook.

#include "RunCli.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace dialgrove::testing {
namespace {

const std::string completions = DIALGROVE_COMPLETIONS;

// What `command` prints on stdout, run by /bin/sh.
std::string output(const std::string &command) {
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string text;
  char buffer[4096];
  while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
    text.append(buffer, n);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return text;
}

// The words up to the cursor, the last one being completed (in a temporary folder with one file,
// so that file names are known).
struct Case {
  std::string words;
  std::string offered; // one word a line
};

const std::vector<Case> cases = {
    {"dialgrove pu", "puck\n"},
    {"dialgrove puck wi", "wifi\n"},
    {"dialgrove puck --timeout 3 ad", "adopt\n"},
    {"dialgrove fc2 labels --pr", "--product-id\n"},
    {"dialgrove puck wifi --simulated", "--simulated\n--simulated-state\n"}, // no test hook
    {"dialgrove fc2 labels se", "settings.xml\n"},
    {"dialgrove fc2 labels --product-id se", "settings.xml\n"},
    {"dialgrove ota", "ota\n"},
};

TEST(ShellCompletionCli, BashOffersCommandsOptionsAndFiles) {
  TempFolder folder;
  writeFile(folder.path() / "settings.xml", "<Settings/>");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    const std::string script = "cd '" + folder.path().string() + "'\nsource '" + completions +
                               "/dialgrove'\nCOMP_WORDS=(" + c.words +
                               ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_dialgrove\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    writeFile(folder.path() / "complete.bash", script);
    EXPECT_EQ(output("bash " + (folder.path() / "complete.bash").string()), c.offered);
  }
}

TEST(ShellCompletionCli, ZshOffersCommandsOptionsAndFiles) {
  if (std::system("command -v zsh >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "zsh is not installed";
  }
  TempFolder folder;
  writeFile(folder.path() / "settings.xml", "<Settings/>");
  // _describe and _files print what they would offer; the script is the function's body.
  const std::string standIns =
      "_describe() { local c; for c in \"${(@P)${@[-1]}}\"; do print -r -- ${c%%:*}; done; }; "
      "_files() { print -l -- ${words[CURRENT]}*(N); }; ";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    const std::string script = "cd '" + folder.path().string() + "'\n" + standIns + "\nwords=(" +
                               c.words + ")\nCURRENT=${#words}\nsource '" + completions +
                               "/_dialgrove' | grep -- \"^${words[CURRENT]}\"\n";
    writeFile(folder.path() / "complete.zsh", script);
    EXPECT_EQ(output("zsh " + (folder.path() / "complete.zsh").string()), c.offered);
  }
}

} // namespace
} // namespace dialgrove::testing
