/*
 * Runs FC2Discovery against a fake process runner that hands back prepared tool output, so no
 * process is started. A search takes two runs of dns-sd: the browse run gives the instance name,
 * and the resolve run turns that name into ports and a public key. The handlers therefore choose
 * their text by the first argument, "-B" being the browse. When dns-sd cannot be run, avahi-browse
 * does both steps in one run, and the asynchronous form makes the same search on a background
 * runner and answers through the loop.
 */
#include "companion/FC2Discovery.h"

#include "core/Hex.h"
#include "platform/fake/ProcessRunner.h"
#include "runtime/VirtualLoop.h"

#include "TaskResult.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using platform::ProcessRequest;
using platform::ProcessResult;

// 64 hexadecimal digits, which decode to the 32 bytes of the server's public key.
const std::string key64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

const std::string browseOutput =
    "Browsing for _ocaws._tcp.local.\n"
    "DATE: ---Thu 31 Dec 2026---\n"
    "Timestamp     A/R    Flags  if Domain               Service Type         Instance Name\n"
    " 5:45:01.456  Add        2   1 local.               _ocaws._tcp.         Focusrite Control "
    "2\n";

// In the resolved name each space is written as a backslash and the decimal code 032, so
// "Control\0322" reads "Control 2". The browse output above has the plain name, and that is what
// must be passed to the resolve run.
const std::string resolveOutput =
    "Lookup Focusrite Control 2._ocaws._tcp.local.\n"
    " 5:45:02.456  Focusrite\\032Control\\0322._ocaws._tcp.local. can be reached at "
    "studio.local.:58322 (interface 1)\n"
    " securePort=58323 publicKey=" +
    key64 + "\n";

// What the tool prints before it is stopped at the end of its window.
ProcessResult stopped(std::string out) {
  ProcessResult result;
  result.standardOutput = std::move(out);
  // dns-sd keeps running until it is stopped, so a time-out is its ordinary end and the output
  // collected until then must still be read.
  result.timedOut = true;
  result.termSignal = 15;
  return result;
}

TEST(FC2DiscoveryTest, BrowsesThenResolvesForOneSecondEachAndReadsTheEndpoint) {
  platform::fake::ProcessRunner runner;
  runner.setHandler([](const ProcessRequest &r) -> std::optional<ProcessResult> {
    return stopped(r.arguments.at(0) == "-B" ? browseOutput : resolveOutput);
  });
  FC2Discovery discovery(runner, {"/opt/dns-sd", "", 1.0, 2.0});
  const auto found = discovery.locate();
  ASSERT_TRUE(found);
  // The first port comes from the "host:port" part of the resolve output, the second from its
  // securePort entry.
  EXPECT_EQ(found->onboardingPort, 58322);
  EXPECT_EQ(found->securePort, 58323);
  EXPECT_EQ(hex(found->serverPublicKey), key64);

  const auto requests = runner.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].executable, "/opt/dns-sd");
  EXPECT_EQ(requests[0].arguments, (std::vector<std::string>{"-B", "_ocaws._tcp", "local."}));
  EXPECT_EQ(requests[0].timeoutSeconds, 1.0);
  EXPECT_EQ(requests[1].arguments,
            (std::vector<std::string>{"-L", "Focusrite Control 2", "_ocaws._tcp", "local."}));
  EXPECT_EQ(requests[1].timeoutSeconds, 1.0);
  EXPECT_EQ(FC2Discovery(runner).settings().browseTool, "/usr/bin/dns-sd");
}

TEST(FC2DiscoveryTest, AnythingMissingReadsAsNotRunning) {
  const struct {
    const char *name;
    std::optional<std::string> browse, resolve;
    // How many runs are expected: 1 when the browse gives no usable name and the search stops
    // there, 2 when the resolve run was reached.
    std::size_t runs;
  } cases[] = {
      {"tool missing", std::nullopt, std::nullopt, 1},
      {"banner only", "Browsing for _ocaws._tcp.local.\n", resolveOutput, 1},
      {"browse not UTF-8", browseOutput + "\xff\xfe", resolveOutput, 1},
      {"nothing resolved", browseOutput, "Lookup Focusrite Control 2._ocaws._tcp.local.\n", 2},
      {"secure port 0", browseOutput, " x.local.:58322 securePort=0 publicKey=" + key64, 2},
      {"resolve tool vanished", browseOutput, std::nullopt, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::ProcessRunner runner;
    runner.setHandler([&](const ProcessRequest &r) -> std::optional<ProcessResult> {
      const auto &text = r.arguments.at(0) == "-B" ? c.browse : c.resolve;
      if (!text) {
        // No result stands for a tool that could not be started, as opposed to one that ran and
        // printed nothing useful.
        return std::nullopt;
      }
      return stopped(*text);
    });
    // No Avahi tool configured: a missing DNS-SD tool is the end of it.
    FC2Discovery discovery(runner, {"/opt/dns-sd", "", 1.0, 2.0});
    EXPECT_EQ(discovery.locate(), std::nullopt);
    EXPECT_EQ(runner.requests().size(), c.runs);
  }
}

TEST(FC2DiscoveryTest, WithoutTheDNSSDToolAvahiResolvesTheSameService) {
  platform::fake::ProcessRunner runner;
  ProcessResult avahi;
  // With "-t" avahi-browse ends by itself, so this result is a normal exit and not a time-out.
  avahi.exitCode = 0;
  // The "+" line merely announces the service. The "=" line is the resolved one, with host,
  // address, port and the quoted entries between semicolons.
  avahi.standardOutput = "+;lo;IPv4;Focusrite\\032Control\\0322;_ocaws._tcp;local\n"
                         "=;lo;IPv4;Focusrite\\032Control\\0322;_ocaws._tcp;local;studio.local;"
                         "127.0.0.1;58322;\"securePort=58323\" \"publicKey=" +
                         key64 + "\"\n";
  // Nothing is registered for "/missing/dns-sd", so that run fails. It is still recorded as a
  // request, which makes avahi-browse the second of the two.
  runner.respond("/usr/bin/avahi-browse", avahi);
  FC2Discovery discovery(runner, {"/missing/dns-sd"});
  const auto found = discovery.locate();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->securePort, 58323);
  const auto requests = runner.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].executable, "/usr/bin/avahi-browse");
  EXPECT_EQ(requests[1].arguments, (std::vector<std::string>{"-p", "-r", "-t", "_ocaws._tcp"}));

  platform::fake::ProcessRunner neither;
  EXPECT_EQ(FC2Discovery(neither, {"/missing/dns-sd"}).locate(), std::nullopt);
}

TEST(FC2DiscoveryTest, LocateAsyncRunsOnTheBackgroundRunnerAndAnswersOnTheLoop) {
  platform::fake::ProcessRunner runner;
  runner.setHandler([](const ProcessRequest &r) -> std::optional<ProcessResult> {
    return stopped(r.arguments.at(0) == "-B" ? browseOutput : resolveOutput);
  });
  runtime::VirtualLoop loop;
  runtime::InlineRunner background;
  runtime::TaskScope scope{loop};
  auto found = testing::startTask(
      scope, FC2Discovery(runner, {"/opt/dns-sd"}).locateAsync(background, loop));
  // The background runner may already have done its work here, but the answer has to wait for the
  // loop to turn.
  EXPECT_FALSE(found->has_value()); // delivered through the loop, not inside the call
  loop.runUntilIdle();
  ASSERT_TRUE(found->has_value());
  // The outer optional says that the task has finished, the inner one that an endpoint was found.
  ASSERT_TRUE(found->value().has_value());
  EXPECT_EQ(found->value()->onboardingPort, 58322);
}

} // namespace
} // namespace dialgrove
