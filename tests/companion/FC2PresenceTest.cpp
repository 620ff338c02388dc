// Which running applications count as Focusrite Control 2.

#include "companion/FC2Presence.h"
#include "platform/fake/RunningApplications.h"

#include <gtest/gtest.h>

#include <vector>

namespace dialgrove {
namespace {

using platform::RunningApplication;

// The search for the word ignores case and looks at each field by itself: "/opt/FOCUSRITE/bin/fc2"
// matches by its path, while "/usr/bin/focus" with the name "rite" does not, since the two are not
// joined. An "fc2" in the path or name is not enough.
TEST(FC2Presence, MatchesFocusriteInIdentifierOrNameAndTheExactApplicationName) {
  struct Case {
    RunningApplication application;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{"com.focusrite.control2", "Control"}, true},
      {{"/opt/FOCUSRITE/bin/fc2", "fc2"}, true},
      {{"/usr/bin/sleep", "focusrite-test"}, true}, // started through a link of that name
      {{"", "Focusrite Control 2"}, true},
      {{"/usr/bin/fc2-emulator", "fc2-emulator"}, false},
      {{"/usr/bin/focus", "rite"}, false},
      {{"", ""}, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FC2Presence::isFocusriteControl(c.application), c.expected)
        << c.application.bundleID << " / " << c.application.name;
  }
}

// One matching entry is enough, wherever it stands in the list; here it comes second.
TEST(FC2Presence, RunningWhenAnyApplicationMatchesAndNotForAnEmptyList) {
  platform::fake::RunningApplications applications;
  EXPECT_FALSE(FC2Presence::isFocusriteControlRunning(applications));
  applications.set({{"/usr/bin/bash", "bash"}, {"/usr/bin/vim", "vim"}});
  EXPECT_FALSE(FC2Presence::isFocusriteControlRunning(applications));
  applications.set({{"/usr/bin/bash", "bash"}, {"/opt/x", "Focusrite Control 2"}});
  EXPECT_TRUE(FC2Presence::isFocusriteControlRunning(applications));
  // Three calls make three scans, so no answer is remembered and an application that quits is
  // noticed at the next call.
  EXPECT_EQ(applications.scans(), 3U) << "every call looks afresh";
}

} // namespace
} // namespace dialgrove
