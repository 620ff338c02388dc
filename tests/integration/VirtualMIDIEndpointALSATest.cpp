// The virtual MIDI endpoint on the ALSA sequencer backend, as the application builds it.

#include "companion/AdoptionStore.h"
#include "companion/VirtualMIDIEndpoint.h"
#include "platform/fake/HostInfo.h"
#include "platform/fake/SystemLog.h"
#include "platform/linux/MIDISystem.h"
#include "platform/linux/UserDefaults.h"
#include "runtime/VirtualLoop.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace dialgrove {
namespace {

// Builds the endpoint on the real ALSA MIDISystem, with a temporary settings file and a fake host
// and log. One test names a sequencer that cannot be opened and checks the inactive state; the
// other uses the default sequencer and accepts what this machine offers. Both read the endpoint's
// observable values right after construction, without running the virtual loop.
struct Rig {
  explicit Rig(std::string sequencer) : midi(loop, std::move(sequencer)) {}

  // Members are built in this order and destroyed in reverse, so midi, built on the loop, goes
  // before it, the folder exists before defaults gets a path inside it, and store receives
  // defaults and host already built.
  runtime::VirtualLoop loop;
  testing::TempFolder folder;
  platform::linux::UserDefaults defaults{folder.path() / "DialgroveCompanion.json"};
  platform::fake::HostInfo host;
  platform::fake::SystemLog log;
  AdoptionStore store{defaults, host};
  platform::linux::MIDISystem midi;
};

TEST(VirtualMIDIEndpointALSATest, WithoutASequencerTheEndpointIsInactiveAndNamesTheFailedCall) {
  Rig rig("dialgrove-no-such-sequencer");
  VirtualMIDIEndpoint endpoint(rig.loop, rig.store, rig.midi, rig.log);
  EXPECT_FALSE(endpoint.isActive.get());
  ASSERT_TRUE(endpoint.lastError.get().has_value());
  // rfind from position 0 can match only at the start, so this is a prefix test that leaves the
  // error number and its text open.
  EXPECT_EQ(endpoint.lastError.get()->rfind("snd_seq_open failed (", 0), 0u)
      << *endpoint.lastError.get();
  endpoint.send(MIDIMessageList{{0xB0, 28, 64, 3}});
  EXPECT_EQ(endpoint.packetCount.get(), 0u);
  EXPECT_EQ(endpoint.conflictingExternalSourceName.get(), std::nullopt);
}

TEST(VirtualMIDIEndpointALSATest, OnThisMachinesSequencer) {
  Rig rig(platform::linux::MIDISystem::defaultSequencer);
  VirtualMIDIEndpoint endpoint(rig.loop, rig.store, rig.midi, rig.log);
  // Without the device node the open fails with ENOENT, so the whole text can be compared, and the
  // test passes here instead of skipping.
  if (!std::filesystem::exists("/dev/snd/seq")) {
    EXPECT_FALSE(endpoint.isActive.get());
    EXPECT_EQ(endpoint.lastError.get(), "snd_seq_open failed (-2: No such file or directory)");
    return;
  }
  // The node can exist and still refuse to open, for example for lack of permission.
  if (!endpoint.isActive.get())
    GTEST_SKIP() << "the ALSA sequencer is not usable here: " << *endpoint.lastError.get();
  EXPECT_EQ(endpoint.uniqueID.get(), rig.store.virtualMIDIUniqueID())
      << "the persisted identifier is kept";
  // The last number of each message is its length: three bytes for the control change, one for the
  // clock byte 0xF8. The count goes up per message, not per send, so one list of two gives 2.
  endpoint.send(MIDIMessageList{{0xB0, 28, 64, 3}, {0xF8, 0, 0, 1}});
  EXPECT_EQ(endpoint.packetCount.get(), 2u);
  EXPECT_EQ(endpoint.lastError.get(), std::nullopt);
}

} // namespace
} // namespace dialgrove
