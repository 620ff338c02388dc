// `dialgrove fc2 endpoint` on captured DNS-SD tool outputs.

#include "RunCli.h"
#include "TempFolder.h"

#include <filesystem>
#include <string>

namespace dialgrove {
namespace {

using testing::runDialgrove;

// Writes a browse text and a resolve text to files, hands both paths to the command and compares
// exit status, stdout and stderr. Input that can be read but gives no full endpoint still ends
// with 0 and prints `null`; a file that cannot be read ends with 1 and prints nothing on stdout.
// The constants must stay in this order, since `resolve` copies `key` while it is initialized. The
// key mixes upper and lower case, but the printed one must be all lower case.
const std::string key = "A0B1C2D3E4F5061728394A5B6C7D8E9F00112233445566778899aabbccddeeff";

const std::string browse =
    "Browsing for _ocaws._tcp.local.\n"
    "DATE: ---Thu 31 Dec 2026---\n"
    " 5:40:01.123  ...STARTING...\n"
    "Timestamp     A/R    Flags  if Domain               Service Type         Instance Name\n"
    " 5:40:01.456  Add        2   1 local.               _ocaws._tcp.         Focusrite Control\n";

// The two ports come from different places: 49152 follows the host name, 49153 is the `securePort`
// entry. The file holds `\032`, the decimal DNS escape for a space, so the name is the `Focusrite
// Control` of `browse`.
const std::string resolve =
    "Lookup Focusrite Control._ocaws._tcp.local.\n"
    "DATE: ---Thu 31 Dec 2026---\n"
    " 5:40:02.001  ...STARTING...\n"
    " 5:40:02.123  Focusrite\\032Control._ocaws._tcp.local. can be reached at "
    "studio.local.:49152 (interface 1)\n"
    " securePort=49153 publicKey=" +
    key + "\n";

class FC2EndpointCli : public ::testing::Test {
protected:
  std::string file(const std::string &name, const std::string &content) {
    const auto path = folder_.path() / name;
    testing::writeFile(path, content);
    return path.string();
  }

  testing::TempFolder folder_;
};

TEST_F(FC2EndpointCli, PrintsTheEndpoint) {
  const auto r = runDialgrove({"fc2", "endpoint", file("b", browse), file("r", resolve)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "{\"onboardingPort\":49152,\"securePort\":49153,\"serverPublicKey\":"
                   "\"a0b1c2d3e4f5061728394a5b6c7d8e9f00112233445566778899aabbccddeeff\"}\n");
}

TEST_F(FC2EndpointCli, IncompleteAnnouncementPrintsNull) {
  struct Case {
    const char *name;
    std::string browse;
    std::string resolve;
  };
  // Cutting 3 characters off `resolve` takes the newline and two hex digits, which leaves 62 of
  // 64, or 31 bytes. The byte 0xff never occurs in UTF-8, and it voids a browse text whose Add
  // line is intact.
  const Case cases[] = {
      {"nothing added", "Browsing for _ocaws._tcp.local.\n", resolve},
      {"short key", browse, resolve.substr(0, resolve.size() - 3) + "\n"},
      {"no secure port", browse, " host.local.:1 publicKey=" + key + "\n"},
      {"browse not UTF-8", browse + "\xff\n", resolve},
      {"empty files", "", ""},
  };
  for (const Case &c : cases) {
    const auto r = runDialgrove({"fc2", "endpoint", file("b", c.browse), file("r", c.resolve)});
    EXPECT_EQ(r.status, 0) << c.name; // as its help and the man page say
    EXPECT_EQ(r.out, "null\n") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST_F(FC2EndpointCli, UnreadableFileIsAnError) {
  const auto missing = (folder_.path() / "missing").string();
  const auto r = runDialgrove({"fc2", "endpoint", file("b", browse), missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot read " + missing), std::string::npos) << r.err;

  // A folder does exist, so this failure has to come from reading the path, not from looking it
  // up.
  const auto folder =
      runDialgrove({"fc2", "endpoint", folder_.path().string(), file("r", resolve)});
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.err.find("cannot read"), std::string::npos) << folder.err;
}

} // namespace
} // namespace dialgrove
