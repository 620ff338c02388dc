/*
 * Checks how an endpoint is picked from the semicolon-separated lines of avahi-browse. A helper
 * builds resolved lines, which start with "="; one test finds the first usable line among others,
 * and the other spoils one piece at a time and expects nothing back.
 */
#include "core/FC2AvahiBrowseParser.h"

#include "core/Hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dialgrove {
namespace {

// 64 digits for 32 bytes, in mixed case, so that both cases must be accepted; hex() gives lower
// case back.
const std::string key64 = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";

// Avahi writes special characters in names as decimal escapes, so \032 is a space and the name
// ends in " 2". Port and TXT data are inserted as given, which lets the rows below break them.
std::string resolved(const std::string &port, const std::string &txt,
                     const std::string &type = "_ocaws._tcp") {
  return "=;lo;IPv4;Focusrite\\032Control\\0322;" + type + ";local;studio.local;127.0.0.1;" + port +
         ";" + txt + "\n";
}

TEST(FC2AvahiBrowseParserTest, TakesTheFirstCompleteResolvedServiceLine) {
  // The "+" line carries no port, and the second line has a secure port of 0, so the search must
  // go on to the third. That one also lists its entries in the other order.
  const std::string output = "+;lo;IPv4;Focusrite\\032Control\\0322;_ocaws._tcp;local\n" +
                             resolved("58322", "\"securePort=0\" \"publicKey=" + key64 + "\"") +
                             resolved("58322", "\"publicKey=" + key64 + "\" \"securePort=58323\"");
  const auto found = FC2AvahiBrowseParser::endpoint(output);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->onboardingPort, 58322);
  EXPECT_EQ(found->securePort, 58323);
  EXPECT_EQ(hex(found->serverPublicKey),
            "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
}

TEST(FC2AvahiBrowseParserTest, IncompleteOrForeignAnnouncementsGiveNothing) {
  const std::string good = "\"securePort=58323\" \"publicKey=" + key64 + "\"";
  // Cutting two digits from the key leaves 31 bytes, and cutting one leaves 63 digits, which are
  // no whole number of bytes.
  const struct {
    const char *name;
    std::string output;
  } cases[] = {
      {"empty", ""},
      {"only an add line", "+;lo;IPv4;FC2;_ocaws._tcp;local\n"},
      {"other service type", resolved("58322", good, "_http._tcp")},
      {"no port", resolved("", good)},
      {"port out of range", resolved("70000", good)},
      {"no secure port", resolved("58322", "\"publicKey=" + key64 + "\"")},
      {"secure port not a number",
       resolved("58322", "\"securePort=x\" \"publicKey=" + key64 + "\"")},
      {"key of 31 bytes",
       resolved("58322", "\"securePort=1\" \"publicKey=" + key64.substr(2) + "\"")},
      {"key of odd length",
       resolved("58322", "\"securePort=1\" \"publicKey=" + key64.substr(1) + "\"")},
      {"too few fields", "=;lo;IPv4;FC2;_ocaws._tcp;local;studio.local;127.0.0.1;58322\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FC2AvahiBrowseParser::endpoint(c.output), std::nullopt);
  }
}

} // namespace
} // namespace dialgrove
