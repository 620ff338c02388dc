/*
 * Checks the reading of the DNS-SD tool's printed output in its two steps: browsing yields an
 * instance name, and resolving yields the ports and the server key. Sample outputs imitate the
 * tool, and tables vary them piece by piece. The combined call needs both outputs to be usable,
 * and raw bytes must first prove to be UTF-8 text.
 */
#include "core/FC2DiscoveryParser.h"

#include "core/Hex.h"

#include <gtest/gtest.h>

#include <string>

namespace dialgrove {
namespace {

using namespace FC2DiscoveryParser;

// 64 hex digits for 32 bytes, with upper case in the second half so that both cases are read.
const std::string key64 = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

// What the DNS-SD tool prints while browsing, cut off after a second.
const std::string browseOutput =
    "Browsing for _ocaws._tcp.local.\n"
    "DATE: ---Thu 31 Dec 2026---\n"
    " 5:40:01.123  ...STARTING...\n"
    "Timestamp     A/R    Flags  if Domain               Service Type         Instance Name\n"
    " 5:40:01.456  Add        2   1 local.               _ocaws._tcp.         Focusrite Control "
    "2\n";

// Puts the TXT entries on a line of their own after the one with the host and port, so the parser
// has to gather the endpoint from two lines.
std::string resolveOutput(const std::string &txt) {
  return "Lookup Focusrite Control 2._ocaws._tcp.local.\n"
         "DATE: ---Thu 31 Dec 2026---\n"
         " 5:40:02.001  ...STARTING...\n"
         " 5:40:02.123  Focusrite\\032Control\\0322._ocaws._tcp.local. can be reached at "
         "studio-mac.local.:58322 (interface 1)\n " +
         txt + "\n";
}

// The name is what follows the service type on the first "Add" line.
TEST(FC2DiscoveryParser, InstanceNameFromBrowse) {
  struct Case {
    const char *name;
    std::string output;
    std::optional<std::string> expected;
  };
  // Names may contain spaces, so all pieces after the type belong to the name, joined by single
  // spaces. A line whose type has nothing but spaces after it gives no name. The type has to match
  // as a whole piece: "x_ocaws._tcp." contains it but does not count.
  const Case cases[] = {
      {"tool output", browseOutput, "Focusrite Control 2"},
      {"banner only", "Browsing for _ocaws._tcp.local.\n", std::nullopt},
      {"runs of spaces collapse",
       " 5:40:01.456  Add  3  4 local.  _ocaws._tcp.   Studio    Mac   FC2\n", "Studio Mac FC2"},
      {"nothing after the type", " 5:40:01.456  Add  2  1 local.  _ocaws._tcp.\n", std::nullopt},
      {"only trailing spaces after the type", " 5:40:01  Add  2  1 local.  _ocaws._tcp.   \n",
       std::nullopt},
      {"removals are skipped",
       " 1:00:00.000  Rmv  0  1 local.  _ocaws._tcp.  Old\n"
       " 1:00:00.100  Add  2  1 local.  _ocaws._tcp.  New One\n",
       "New One"},
      {"first added wins",
       " 1:00:00.000  Add  3  1 local.  _ocaws._tcp.  First\n"
       " 1:00:00.100  Add  2  1 local.  _ocaws._tcp.  Second\n",
       "First"},
      {"type must be its own piece", " 1:00:00  Add  2  1 local.  x_ocaws._tcp.  Name\n",
       std::nullopt},
      {"CRLF line ends", " 1:00:00  Add  2  1 local.  _ocaws._tcp.  Name\r\n", "Name"},
      {"no final line feed", " 1:00:00  Add  2  1 local.  _ocaws._tcp.  Name", "Name"},
      {"empty", "", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(instanceName(c.output), c.expected) << c.name;
}

TEST(FC2DiscoveryParser, EndpointFromResolve) {
  // The onboarding port comes from the host line, 58322 in the helper, while the secure port and
  // the key come from the TXT entries.
  const auto found = endpoint(resolveOutput("securePort=58323 publicKey=" + key64));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->onboardingPort, 58322);
  EXPECT_EQ(found->securePort, 58323);
  EXPECT_EQ(hex(found->serverPublicKey), "00112233445566778899aabbccddeeff00112233445566778899aabb"
                                         "ccddeeff");

  // Entries in either order; the key stops at the first non-hex character.
  const auto reordered = endpoint(resolveOutput("publicKey=" + key64 + "xyz securePort=1"));
  // The "xyz" follows the full 64 digits, so it ends the key without spoiling it.
  ASSERT_TRUE(reordered.has_value());
  EXPECT_EQ(reordered->securePort, 1);
  EXPECT_EQ(reordered->serverPublicKey, found->serverPublicKey);

  // 65535 is the highest port and must still be accepted. The text around the host is not needed
  // for the port to be found.
  const auto highest = endpoint("host.local.:65535 securePort=65535 publicKey=" + key64);
  ASSERT_TRUE(highest.has_value());
  EXPECT_EQ(highest->onboardingPort, 65535);
  EXPECT_EQ(highest->securePort, 65535);
}

// One missing or bad piece makes the whole endpoint absent; there is no partly filled result.
TEST(FC2DiscoveryParser, IncompleteResolveIsAbsent) {
  struct Case {
    const char *name;
    std::string output;
  };
  // Ports have to be checked before they are narrowed to 16 bits: 70000 would otherwise wrap to
  // 4464 and look valid. The number of twenty digits does not even fit in 64 bits. For the key, 62
  // digits are 31 bytes and 66 are 33, and a "g" after 20 digits ends it there.
  const Case cases[] = {
      {"empty", ""},
      {"no port", "publicKey=" + key64 + " securePort=2"},
      {"port not digits", "host.local.:x securePort=2 publicKey=" + key64},
      {"port too large", "host.local.:99999999999999999999 securePort=2 publicKey=" + key64},
      {"secure port missing", resolveOutput("publicKey=" + key64)},
      {"secure port not digits", resolveOutput("securePort=x publicKey=" + key64)},
      {"secure port zero", resolveOutput("securePort=0 publicKey=" + key64)},
      {"secure port too large", resolveOutput("securePort=99999999999 publicKey=" + key64)},
      {"secure port above 65535", resolveOutput("securePort=65536 publicKey=" + key64)},
      {"port zero", "host.local.:0 securePort=2 publicKey=" + key64},
      {"port above 65535", "host.local.:70000 securePort=2 publicKey=" + key64},
      {"key missing", resolveOutput("securePort=2")},
      {"key of 31 bytes", resolveOutput("securePort=2 publicKey=" + key64.substr(0, 62))},
      {"key of 63 digits", resolveOutput("securePort=2 publicKey=" + key64.substr(0, 63))},
      {"key of 33 bytes", resolveOutput("securePort=2 publicKey=" + key64 + "00")},
      {"key cut by a non-hex character",
       resolveOutput("securePort=2 publicKey=" + key64.substr(0, 20) + "g" + key64.substr(21))},
  };
  for (const Case &c : cases)
    EXPECT_EQ(endpoint(c.output), std::nullopt) << c.name;
}

TEST(FC2DiscoveryParser, BothOutputs) {
  const std::string resolve = resolveOutput("securePort=58323 publicKey=" + key64);
  EXPECT_TRUE(endpoint(browseOutput, resolve).has_value());
  // A complete resolve output is not enough when browsing found no instance.
  EXPECT_EQ(endpoint("Browsing for _ocaws._tcp.local.\n", resolve), std::nullopt);
}

TEST(FC2DiscoveryParser, ToolOutputMustBeUTF8) {
  const std::vector<std::uint8_t> good{'S', 't', 0xC3, 0xBC, 'd', 'i', 'o', '\n'};
  // The literal is split because a hex escape takes every hex digit that follows, and the "d" of
  // "dio" would be read as part of \xBC.
  EXPECT_EQ(toolOutputText(good), "St\xC3\xBC"
                                  "dio\n");
  // Empty output is valid text, which is different from the nullopt for bytes that are not UTF-8.
  EXPECT_EQ(toolOutputText(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(toolOutputText(std::vector<std::uint8_t>{'a', 0xFF}), std::nullopt);
  // E2 82 is the start of a three-byte character whose last byte is missing.
  EXPECT_EQ(toolOutputText(std::vector<std::uint8_t>{'a', 0xE2, 0x82}), std::nullopt);
}

} // namespace
} // namespace dialgrove
