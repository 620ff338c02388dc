/*
 * Checks how the computer's display name is found: prettyHostname parses the text of a
 * machine-info file, and localHostName uses that name or falls back to the kernel's host name. The
 * parser is tested on strings alone, the fallback on a real file in a temporary folder.
 */
#include "platform/linux/HostInfo.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using LinuxHostInfo = dialgrove::platform::linux::HostInfo;

namespace {

// Besides the quoting forms, the table fixes some rules: the last of several assignments wins, an
// empty value counts as no name, a missing closing quote is tolerated, and the key must match
// whole, so PRETTY_HOSTNAMEX is ignored.
TEST(LinuxHostInfoTest, ReadsThePrettyHostnameInEveryQuotingForm) {
  struct Case {
    const char *file;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"PRETTY_HOSTNAME=Studio\n", "Studio"},
      {"PRETTY_HOSTNAME=\"Ada's Laptop\"\n", "Ada's Laptop"},
      {"PRETTY_HOSTNAME='Mixing \"Desk\"'\n", "Mixing \"Desk\""},
      {"PRETTY_HOSTNAME=\"say \\\"hi\\\" \\\\ \\$x\"\n", "say \"hi\" \\ $x"},
      {"PRETTY_HOSTNAME=Ada\\ Box\n", "Ada Box"},
      {"  PRETTY_HOSTNAME = \"Spaced\"  \r\n", "Spaced"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Röda Rummet\"\nDEPLOYMENT=prod", "Röda Rummet"},
      {"# PRETTY_HOSTNAME=Commented\nICON_NAME=computer\n", std::nullopt},
      {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
      {"PRETTY_HOSTNAME=\n", std::nullopt},
      {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second\n", "Second"},
      {"PRETTY_HOSTNAME=\"unterminated\n", "unterminated"},
      {"PRETTY_HOSTNAMEX=Other\nXPRETTY_HOSTNAME=Other\n", std::nullopt},
      {"no equals sign at all\n\n\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(LinuxHostInfo::prettyHostname(c.file), c.expected) << c.file;
  }
}

TEST(LinuxHostInfoTest, FallsBackToTheKernelHostName) {
  char buffer[256] = {};
  // One byte is held back because gethostname need not terminate a name it cuts short; the zeroed
  // buffer then still ends in a zero.
  ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
  const std::string kernel = buffer;
  EXPECT_EQ(LinuxHostInfo::kernelHostName(), kernel);

  const dialgrove::testing::TempFolder temp;
  const fs::path dir = temp.path();
  const fs::path file = dir / "machine-info";

  EXPECT_EQ(LinuxHostInfo(file).localHostName(), kernel) << "no machine-info file";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next line reads it. Opening it again below empties the file first.
  std::ofstream(file) << "ICON_NAME=computer-laptop\n";
  EXPECT_EQ(LinuxHostInfo(file).localHostName(), kernel) << "no pretty name in it";
  std::ofstream(file) << "PRETTY_HOSTNAME=\"Kitchen Mac\"\n";
  EXPECT_EQ(LinuxHostInfo(file).localHostName(), "Kitchen Mac");
  EXPECT_EQ(LinuxHostInfo(dir).localHostName(), kernel) << "a folder, not a file";
}

} // namespace
