/*
 * Tests FC2RemoteClient from stored identity to live updates, with a scripted server, a virtual
 * loop and fakes for all that touches the system. A session goes through discovery, a secure
 * handshake, a walk over the object tree, classification by role, subscriptions and a first read;
 * after that, notifications and polls produce updates. A loop with a three-second pause reconnects
 * whenever a session is lost. The second fixture adds pairing, in which the client asks for
 * approval, reads a code from the screen and sends it back. Time moves only when a test advances
 * the loop, so limits are checked just before and just at their end.
 */
#include "companion/FC2RemoteClient.h"

#include "companion/TessalumenDiag.h"
#include "core/FC2LevelTaper.h"
#include "core/Hex.h"
#include "platform/DesktopWords.h"
#include "platform/fake/ProcessRunner.h"
#include "platform/fake/QRCodeDecoder.h"
#include "platform/fake/ScreenCapture.h"
#include "platform/fake/SecretStore.h"
#include "platform/fake/SystemLog.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WebSocket.h"
#include "runtime/VirtualLoop.h"

#include "FC2ClientFakes.h"
#include "ScriptedFC2Server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

using testing::Bytes;
using testing::ScriptedFC2Server;
using Kind = FC2SyncStatus::Kind;
using ::testing::Contains;
using ::testing::Not;

class FC2RemoteClientTest : public ::testing::Test, protected testing::FC2ClientFakes<> {
protected:
  // The diagnostics are installed through a static call and so are shared by the whole process;
  // each test puts its own log in place before a client can write to it.
  FC2RemoteClientTest() { TessalumenDiag::install({std::nullopt, diag, nullptr}); }
  ~FC2RemoteClientTest() override { TessalumenDiag::install({std::nullopt, diag, nullptr}); }

  // A stored identity that FC2 has approved, and the paired flag.
  void pairedWithApprovedKey() { pairWithFC2(); }
  // The key pair alone, without the paired flag, so a client started on it knows its key but does
  // not connect.
  void plantIdentity() { plant(secrets, defaults); }

  // The client is built on first use, so a test can arrange the server, the settings and the
  // secrets beforehand. After client_.reset() the next call builds a new one over the same fakes.
  FC2RemoteClient &client() {
    if (!client_) {
      client_ = std::make_unique<FC2RemoteClient>(loop, connector, discovery(), background, secrets,
                                                  defaults, socketLog, qrReader);
      client_->onUpdate = [this](const FC2StateUpdate &u) { updates.push_back(u); };
      client_->setValuesDumped(true); // the one-time dump has a test of its own
    }
    return *client_;
  }
  // Drops the updates of the first read, so what a test finds in the list afterwards was caused by
  // its own steps.
  void startSynced() {
    pairedWithApprovedKey();
    client().start();
    loop.runUntilIdle();
    ASSERT_EQ(client().status->kind(), Kind::synced);
    updates.clear();
  }
  bool logged(const std::string &message) const { return diag->contains("Tessalumen " + message); }
  // Counts the commands the server received for one object and one method, the method being given
  // by its level and index. For example, commandsTo(100, 3, 5) tells how often the members of the
  // root block were asked for.
  std::size_t commandsTo(std::uint32_t target, std::uint16_t level, std::uint16_t index) const {
    return static_cast<std::size_t>(
        std::count_if(server.received.begin(), server.received.end(), [&](const auto &c) {
          return c.target == target && c.level == level && c.index == index;
        }));
  }

  platform::fake::SystemLog socketLog;
  std::shared_ptr<platform::fake::SystemLog> diag = std::make_shared<platform::fake::SystemLog>();
  std::vector<FC2StateUpdate> updates;
  // Declared last and therefore destroyed first, while the logs and the update list that the
  // client uses still exist.
  std::unique_ptr<FC2RemoteClient> client_;
};

FC2StateUpdate update(std::uint8_t cc, std::uint8_t value) {
  return {cc, value};
}

TEST_F(FC2RemoteClientTest, ConnectsWalksClassifiesSubscribesAndReadsEveryChosenObject) {
  pairedWithApprovedKey();
  client().start();
  EXPECT_EQ(client().status->kind(), Kind::connecting);
  loop.runUntilIdle();
  ASSERT_EQ(client().status.get(), FC2SyncStatus::synced());

  const auto &peer = connector.last();
  // The secure port found by discovery is used here, and the client's public key is the path,
  // which is how the server knows who is calling.
  EXPECT_EQ(peer.request().url, "ws://127.0.0.1:58323/" + hex(publicKey));
  EXPECT_EQ(peer.request().origin, "capacitor://localhost");
  // Each mix is logged as object number, role and name: object 205 has the role "1" and the name
  // "Direct Monitor".
  EXPECT_TRUE(logged("FC2 mixes: 205=1 'Direct Monitor', 305=2 'Monitor Mix' primary=205"));
  EXPECT_TRUE(logged("FC2 classified playbackGain=[232] playbackMute=[233] dim=[400] "
                     "analogue=[212: 20, 222: 21]"));
  // The raw answer starts with the count 0002. Then 000000c8 is object 200 with a class ID of
  // three fields, 1.1.3, and 00000190 is object 400 with four fields, 1.1.1.4.
  EXPECT_TRUE(logged("FC2 GetMembers block=100 raw=0002000000c800030001000100030001000001900004"
                     "00010001000100040001 parsed=[200, 400]"));
  EXPECT_TRUE(logged("FC2 status synced"));
  EXPECT_TRUE(logged("FC2 subscribed ono=212"));

  // One subscription per chosen object, each exactly as FC2 expects it.
  EXPECT_EQ(server.subscribed, (std::set<std::uint32_t>{212, 222, 232, 233, 400}));
  EXPECT_EQ(server.subscriptions.front(),
            (Bytes{0, 0, 0, 212, 0, 1, 0, 1, 0, 0, 4, 31, 0, 1, 0, 1, 0, 0, 1, 0, 0}));
  // Without this check, the loop below would pass on an empty list and test nothing.
  EXPECT_EQ(server.received.size() > 0, true);
  for (const auto &c : server.received) {
    // Subscriptions are commands to object 4, and each has to declare its five parameters.
    if (c.target == 4) {
      EXPECT_EQ(c.parameterCount, 5);
    }
  }
  // Read once each after subscribing: gains, mutes, dim, analogue gains.
  EXPECT_EQ(updates,
            (std::vector<FC2StateUpdate>{update(28, 95), update(49, 0), update(87, 0),
                                         update(20, FC2LevelTaper::mixerCC(-6.0)), update(21, 0)}));
  EXPECT_EQ(client().lastPlaybackCC.get(), 95);
  EXPECT_TRUE(logged("FC2 emit CC 28 = 95"));
}

TEST_F(FC2RemoteClientTest, AFailedSubscriptionIsLoggedAndTheRestStillSubscribedAndRead) {
  server.refusedSubscriptions = {212};
  pairedWithApprovedKey();
  client().start();
  loop.runUntilIdle();
  ASSERT_EQ(client().status->kind(), Kind::synced);
  // A refused subscription costs the notifications for that object only. The session still becomes
  // synced.
  EXPECT_TRUE(logged("FC2 subscribe ono=212 failed: OCA status 2"));
  EXPECT_EQ(server.subscribed, (std::set<std::uint32_t>{222, 232, 233, 400}));
  EXPECT_EQ(updates.size(), 5u); // 212 is still read once
}

TEST_F(FC2RemoteClientTest, PropertyChangeNotificationsBecomeUpdates) {
  startSynced();
  server.setGain(232, -12.0f);
  loop.runUntilIdle();
  EXPECT_EQ(updates, std::vector<FC2StateUpdate>{update(28, FC2LevelTaper::mixerCC(-12.0))});
  EXPECT_EQ(client().lastPlaybackCC.get(), FC2LevelTaper::mixerCC(-12.0));
  // After the property number 4.1 come the four bytes 193, 64, 0, 0, or C1400000 in hexadecimal,
  // which is -12 as a big-endian float.
  EXPECT_TRUE(
      logged("FC2 notification emitter=232 role=Gain params=[0, 4, 0, 1, 193, 64, 0, 0, 1]"));

  updates.clear();
  // Both changes of the same object are delivered, in order; neither is merged into the other. On
  // is sent as 127 and off as 0.
  server.setMute(233, true);
  server.setMute(233, false);
  server.setDim(400, true);
  server.setGain(222, 0.0f);
  loop.runUntilIdle();
  EXPECT_EQ(updates, (std::vector<FC2StateUpdate>{update(49, 127), update(49, 0), update(87, 127),
                                                  update(21, 95)}));
}

TEST_F(FC2RemoteClientTest, NotificationsThatDoNotFitAndGarbageEmitNothing) {
  startSynced();
  // The first case has a single byte where a four-byte gain should be, the second a good gain
  // under the wrong event number. Object 213 is a real mute but drives no control, so it is logged
  // and goes no further. The truncated message announces 64 bytes and has 8.
  const struct {
    const char *name;
    Bytes record;
  } cases[] = {
      {"five parameter bytes", testing::notification(232, {0, 4, 0, 1, 0xC1})},
      {"event 1.2", testing::message(2, {testing::notificationPDU(
                                            232, {0, 4, 0, 1, 0xC1, 0x40, 0, 0, 1}, 1, 2)})},
      {"object in no set", testing::notification(213, {0, 4, 0, 1, 1, 1})},
      {"truncated message", Bytes{0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x02}},
      {"not OCP.1", Bytes{0xde, 0xad, 0xbe, 0xef}},
      {"empty record", Bytes{}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.sendRecord(c.record);
    loop.runUntilIdle();
    EXPECT_TRUE(updates.empty());
  }
  EXPECT_TRUE(logged("FC2 notification emitter=213 role=Mute params=[0, 4, 0, 1, 1, 1]"));
  // Messages that make no sense are dropped without ending the session, in contrast to a record
  // that fails authentication.
  EXPECT_EQ(client().status->kind(), Kind::synced);
}

TEST_F(FC2RemoteClientTest, ARecordFailingAuthenticationClosesTheSessionAndItReconnects) {
  startSynced();
  server.sendCorruptRecord();
  loop.runUntilIdle();
  EXPECT_EQ(client().status->kind(), Kind::connecting);
  EXPECT_TRUE(socketLog.contains("Tessalumen FC2: record authentication failed"));
  EXPECT_TRUE(updates.empty());
  // The reconnect loop makes its next pass after three seconds, and the session it opens is the
  // second one.
  loop.advance(3.0);
  EXPECT_EQ(client().status->kind(), Kind::synced);
  EXPECT_EQ(server.sessionCount(), 2u);
}

TEST_F(FC2RemoteClientTest, PollsEmitEveryPolledValueOnceThenOnlyChanges) {
  pairedWithApprovedKey();
  client().pollState();
  loop.runUntilIdle();
  // A poll before the session is synced sends nothing.
  EXPECT_TRUE(server.received.empty()); // not synced: nothing sent

  startSynced();
  int done = 0;
  client().pollState([&] { ++done; });
  loop.runUntilIdle();
  EXPECT_EQ(done, 1);
  // The first poll emits all four polled values even though they were already read after
  // subscribing. Dim, the fifth object, is left out.
  EXPECT_EQ(updates,
            (std::vector<FC2StateUpdate>{update(28, 95), update(49, 0),
                                         update(20, FC2LevelTaper::mixerCC(-6.0)), update(21, 0)}));
  EXPECT_TRUE(logged("FC2 poll playback gain ono=232 dB=0"));
  // The mute byte 2 means not muted, which is why control 49 goes out as 0.
  EXPECT_TRUE(logged("FC2 poll playback mute ono=233 =2"));
  EXPECT_TRUE(logged("FC2 poll analogue gain ono=212 dB=-6"));

  updates.clear();
  client().pollState([&] { ++done; });
  loop.runUntilIdle();
  EXPECT_TRUE(updates.empty());

  // The object is changed behind the client's back, so that the poll is the only way to find out.
  server.objects[232].value41 = testing::float32(-12.5f); // changed without a notification
  client().pollState([&] { ++done; });
  loop.runUntilIdle();
  EXPECT_EQ(updates, std::vector<FC2StateUpdate>{update(28, FC2LevelTaper::mixerCC(-12.5))});
  EXPECT_TRUE(logged("FC2 poll playback gain ono=232 dB=-12.5"));

  updates.clear();
  // The poll compares the raw answer with the one before, not the decoded number. The gain is
  // still -12.5, but the extra byte makes the answer different and the value is emitted again.
  server.objects[232].value41->push_back(0x01); // any byte of the answer counts
  client().pollState([&] { ++done; });
  loop.runUntilIdle();
  EXPECT_EQ(updates, std::vector<FC2StateUpdate>{update(28, FC2LevelTaper::mixerCC(-12.5))});
  EXPECT_EQ(done, 4);
  // Dim is never polled.
  EXPECT_EQ(commandsTo(400, 5, 1), 1u);
}

TEST_F(FC2RemoteClientTest, APollFC2DoesNotAnswerEndsAtItsFirstTimeOut) {
  startSynced();
  server.stall = true;
  const std::size_t before = server.received.size();
  int done = 0;
  client().pollState([&] { ++done; });
  client().pollState([&] { ++done; }); // overlaps: returns at once
  loop.runUntilIdle();
  // This is the callback of the second poll, which found one already running and returned without
  // sending anything. The first is still waiting.
  EXPECT_EQ(done, 1);
  EXPECT_EQ(server.received.size(), before + 1); // one call at a time
  loop.advance(4.9);
  EXPECT_EQ(done, 1);
  // A call is given five seconds: 4.9 and then 0.1.
  loop.advance(0.1);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(server.received.size(), before + 1); // the other three objects are not asked
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(client().status->kind(), Kind::synced);
}

// A hung FC2: three polls in a row that time out end the session as a failed connection, and the
// reconnect loop follows; any poll FC2 answers in between starts the count again.
TEST_F(FC2RemoteClientTest, ThreeTimedOutPollsInARowDropTheSessionAndItReconnects) {
  startSynced();
  // Leaves the server stalled on return, so a test that wants an answered poll has to clear stall
  // first. Five seconds is the limit for one call, and a poll gives up at its first time-out.
  const auto timedOutPoll = [&] {
    server.stall = true;
    client().pollState();
    loop.advance(5.0);
  };
  timedOutPoll();
  timedOutPoll();
  server.stall = false;
  client().pollState();
  loop.runUntilIdle();
  timedOutPoll();
  timedOutPoll();
  // Four polls have timed out by now, but no more than two in a row. Without the new start, the
  // third would have closed the session.
  EXPECT_EQ(client().status->kind(), Kind::synced) << "an answered poll started the count again";

  std::vector<FC2SyncStatus> seen;
  auto watch = client().status.subscribe([&](const FC2SyncStatus &s) { seen.push_back(s); });
  timedOutPoll();
  EXPECT_EQ(seen, std::vector<FC2SyncStatus>{
                      FC2SyncStatus::error("Focusrite Control 2 stopped answering.")});
  EXPECT_TRUE(logged("FC2 stopped answering: 3 polls in a row timed out, closing the session"));
  EXPECT_TRUE(connector.peers()[0]->closedByClient());
  // After the drop a poll does nothing: it neither sends nor opens a session.
  client().pollState();
  loop.runUntilIdle();
  EXPECT_EQ(server.sessionCount(), 1u);

  server.stall = false;
  loop.advance(3.0);
  EXPECT_EQ(client().status->kind(), Kind::synced);
  // establishedCount() tells how many sessions are open now, sessionCount() how many there have
  // been: the old one is closed and the second is up.
  EXPECT_EQ(server.establishedCount(), 1u);
  EXPECT_EQ(server.sessionCount(), 2u);
}

TEST_F(FC2RemoteClientTest, AWalkFC2NeverAnswersIsNoSyncedSession) {
  pairedWithApprovedKey();
  server.stall = true;
  client().start();
  loop.advance(5.0);
  // A time-out during the walk is treated as a hung server. A root block that answers with an
  // error status is another matter: that walk goes on and ends synced, with nothing to control.
  EXPECT_EQ(client().status.get(), FC2SyncStatus::error("Focusrite Control 2 stopped answering."));
  EXPECT_TRUE(logged("FC2 GetMembers block=100 failed: Timed out."));
  EXPECT_FALSE(logged("FC2 status synced"));
  server.stall = false;
  loop.advance(3.0);
  EXPECT_EQ(client().status->kind(), Kind::synced);
}

TEST_F(FC2RemoteClientTest, PairedButFC2AbsentRetriesEveryThreeSeconds) {
  pairedWithApprovedKey();
  server.running = false;
  std::vector<Kind> seen;
  auto watch = client().status.subscribe([&](const FC2SyncStatus &s) { seen.push_back(s.kind()); });
  client().start();
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<Kind>{Kind::connecting, Kind::focusriteNotRunning}));
  EXPECT_EQ(server.browses, 1u);
  loop.advance(2.9);
  // The retry is due at three seconds: at 2.9 there is still one browse, and 0.1 later there are
  // two.
  EXPECT_EQ(server.browses, 1u);
  loop.advance(0.1);
  EXPECT_EQ(server.browses, 2u);
  server.running = true;
  loop.advance(3.0);
  EXPECT_EQ(client().status->kind(), Kind::synced);
  // A second loop would open another session beside the first; the count of one after thirty
  // seconds shows that none was started.
  client().start(); // a second start starts nothing
  loop.advance(30.0);
  EXPECT_EQ(server.sessionCount(), 1u);
}

TEST_F(FC2RemoteClientTest, UnpairedFollowsWhetherFC2IsRunningAndNeverConnects) {
  // The identity is there but the paired flag is not. Each pass then browses just to choose
  // between the two statuses, and no socket is opened.
  plantIdentity();
  client().start();
  loop.runUntilIdle();
  EXPECT_EQ(client().status->kind(), Kind::notPaired);
  server.running = false;
  loop.advance(3.0);
  EXPECT_EQ(client().status->kind(), Kind::focusriteNotRunning);
  server.running = true;
  loop.advance(3.0);
  EXPECT_EQ(client().status->kind(), Kind::notPaired);
  EXPECT_TRUE(connector.peers().empty());
}

TEST_F(FC2RemoteClientTest, AnUnknownKeyGets404WhichRevokesThePairing) {
  pairedWithApprovedKey();
  // The server now refuses the key with 404, the one refusal that withdraws the pairing instead of
  // being retried.
  server.approvedKeys.clear();
  client().start();
  loop.runUntilIdle();
  EXPECT_EQ(client().status->kind(), Kind::notPaired);
  EXPECT_EQ(client().detail.get(),
            "Focusrite Control 2 no longer recognizes Zerin TX. Pair again.");
  // The flag is stored as false, not removed.
  EXPECT_EQ(defaults.boolValue(FC2RemoteClient::pairedKey), false);
  loop.advance(30.0);
  EXPECT_EQ(connector.peers().size(), 1u); // no more attempts
  EXPECT_EQ(client().status->kind(), Kind::notPaired);
}

TEST_F(FC2RemoteClientTest, ADroppedSessionReconnectsWithFreshDiscoveryAndAFreshWalk) {
  startSynced();
  const std::size_t browses = server.browses;
  server.dropAll();
  loop.runUntilIdle();
  EXPECT_EQ(client().status->kind(), Kind::connecting);
  loop.advance(3.0);
  EXPECT_EQ(client().status->kind(), Kind::synced);
  EXPECT_EQ(server.browses, browses + 1);
  // The members of the root were asked for twice, once for each session, so the second does not
  // reuse the first one's tree.
  EXPECT_EQ(commandsTo(100, 3, 5), 2u);
  EXPECT_EQ(server.establishedCount(), 1u);
  // The values are read again on the new session, and the first poll emits them once more.
  EXPECT_THAT(updates, Contains(update(28, 95)));
}

TEST_F(FC2RemoteClientTest, ADropDuringTheWalkEndsItAtOnceAndDoesNotReportSynced) {
  pairedWithApprovedKey();
  server.stall = true;
  client().start();
  loop.runUntilIdle();
  EXPECT_EQ(client().status->kind(), Kind::connecting);
  EXPECT_EQ(server.received.size(), 1u); // GetMembers of the root, unanswered
  // The pending call ends with the connection: no time is advanced here, so its five-second limit
  // plays no part.
  server.dropAll();
  loop.runUntilIdle();
  EXPECT_EQ(client().status->kind(), Kind::connecting);
  EXPECT_FALSE(logged("FC2 status synced"));
  server.stall = false;
  loop.advance(3.0);
  EXPECT_EQ(client().status->kind(), Kind::synced);
}

TEST_F(FC2RemoteClientTest, AServerHangingUpRightAfterTheHandshakeIsNoSession) {
  pairedWithApprovedKey();
  server.dropAfterHandshake = true;
  client().start();
  loop.runUntilIdle();
  // The handshake itself succeeds, but a connection that closes right after it is reported as a
  // failed one and no command is sent.
  EXPECT_EQ(client().status.get(),
            FC2SyncStatus::error("Secure connection failed: Connection closed."));
  EXPECT_TRUE(server.received.empty());
  server.dropAfterHandshake = false;
  loop.advance(3.0);
  EXPECT_EQ(client().status->kind(), Kind::synced);
}

TEST_F(FC2RemoteClientTest, AHandshakeTimeOutIsReportedAndTheNextAttemptUsesANewSocket) {
  pairedWithApprovedKey();
  // Keeps the scripted server's own handler, so that every connection after the first is served as
  // usual.
  auto serve = connector.onConnect;
  bool first = true;
  connector.onConnect = [&](platform::fake::WebSocketPeer &peer) {
    if (first) {
      first = false;
      peer.accept(); // and never answers the client nonce
      return;
    }
    serve(peer);
  };
  client().start();
  loop.advance(5.9);
  EXPECT_EQ(client().status->kind(), Kind::connecting);
  // The handshake has a limit of its own, six seconds, longer than the five for a call.
  loop.advance(0.1);
  EXPECT_EQ(client().status.get(), FC2SyncStatus::error("Secure connection failed: Timed out."));
  EXPECT_TRUE(logged("FC2 secure connection failed: Timed out."));
  EXPECT_TRUE(connector.peers()[0]->closedByClient());
  loop.advance(3.0);
  EXPECT_EQ(client().status->kind(), Kind::synced);
  // The first connection's end, long after, changes nothing.
  connector.peers()[0]->drop();
  loop.runUntilIdle();
  EXPECT_EQ(client().status->kind(), Kind::synced);
}

TEST_F(FC2RemoteClientTest, IdentityIsLoadedOrMadeAndTheSecretNeverLogged) {
  struct Case {
    // storeSecret puts the secret into the secret store, fallbackSecret puts it into the settings
    // as hexadecimal text, and keepsPlanted tells whether the client must end up with the planted
    // key or with a new one.
    const char *name;
    bool storeSecret;
    std::optional<std::string> publicText;
    std::optional<std::string> fallbackSecret;
    bool keepsPlanted;
  };
  const std::string pk = hex(publicKey);
  const std::string sk = hex(secretKey);
  // A public key of 62 digits is 31 bytes and cannot be used. A new pair is then made, even though
  // the stored secret is intact.
  const Case cases[] = {
      {"nothing stored", false, std::nullopt, std::nullopt, false},
      {"stored pair", true, pk, std::nullopt, true},
      {"public key of 62 digits", true, pk.substr(2), std::nullopt, false},
      {"secret in the old defaults key", false, pk, sk, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own loop and stores, so a key made in one case cannot be found by the
    // next.
    runtime::VirtualLoop caseLoop;
    platform::fake::SecretStore store;
    platform::fake::UserDefaults stored;
    if (c.storeSecret) {
      store.write(FC2RemoteClient::secretService, FC2RemoteClient::secretAccount, secretKey);
    }
    if (c.publicText) {
      stored.setString(FC2RemoteClient::publicKeyKey, *c.publicText);
    }
    if (c.fallbackSecret) {
      stored.setString(FC2RemoteClient::privateKeyFallbackKey, *c.fallbackSecret);
    }
    FC2RemoteClient identityClient(caseLoop, connector, FC2Discovery(runner, {"/none", ""}),
                                   background, store, stored, socketLog, qrReader);
    // start() is not called: the client loads or makes its identity from construction on, as soon
    // as the loop turns.
    caseLoop.runUntilIdle();
    ASSERT_TRUE(identityClient.clientPublicKey.get());
    const auto key = *identityClient.clientPublicKey.get();
    if (c.keepsPlanted) {
      EXPECT_EQ(key, publicKey);
      // The checks below are about a newly made pair and do not apply to a kept one.
      continue;
    }
    EXPECT_NE(key, publicKey);
    EXPECT_EQ(stored.stringValue(FC2RemoteClient::publicKeyKey), hex(key));
    const auto secret =
        store.read(FC2RemoteClient::secretService, FC2RemoteClient::secretAccount).value();
    ASSERT_TRUE(secret && secret->size() == 32);
    std::array<std::uint8_t, 32> derived{};
    // Deriving the public key from the stored secret proves that the two halves belong together
    // and were saved as one pair.
    crypto_scalarmult_base(derived.data(), secret->data());
    EXPECT_EQ(derived, key); // a real key pair
    const auto lines = diag->lines();
    for (const auto &line : lines) {
      EXPECT_EQ(line.find(hex(*secret)), std::string::npos);
    }
  }
}

TEST_F(FC2RemoteClientTest, AFailingSecretStoreKeepsWhatIsStoredAndSaysSo) {
  pairedWithApprovedKey();
  secrets.failWith("The keyring is locked");
  client().start();
  loop.runUntilIdle();
  // No new key is made in place of the unreadable one. Doing so would replace the identity that
  // FC2 has approved and cost the user the pairing.
  EXPECT_FALSE(client().clientPublicKey.get());
  EXPECT_EQ(client().status.get(),
            FC2SyncStatus::error(
                "Could not read the Focusrite Control 2 client key: The keyring is locked"));
  EXPECT_EQ(defaults.stringValue(FC2RemoteClient::publicKeyKey), hex(publicKey));
  EXPECT_TRUE(connector.peers().empty());
  secrets.failWith(std::nullopt); // unlocked: the next pass loads it and connects
  loop.advance(3.0);
  EXPECT_EQ(client().clientPublicKey.get(), publicKey);
  EXPECT_EQ(client().status->kind(), Kind::synced);
}

TEST_F(FC2RemoteClientTest, AKeyKeptOutsideTheCredentialStoreIsSaidInTheDetailAndTheLog) {
  secrets.note = "the key file /home/u/.local/share/halvorsine/keys/secrets.json (readable only "
                 "by you), because no Secret Service answers on the session bus";
  client().start();
  loop.runUntilIdle();
  ASSERT_TRUE(client().clientPublicKey.get());
  const std::string said = "The Focusrite Control 2 client key is in " + *secrets.note + ".";
  EXPECT_EQ(client().detail.get(), said);
  // The same fact goes to the log as a warning, since the key still works but is kept in another
  // place than usual.
  EXPECT_EQ(diag->priorityOf("Tessalumen FC2 identity kept in " + *secrets.note),
            platform::SystemLog::Priority::warning);
  // A pairing run clears the detail of the last run, not this.
  client().pair();
  loop.runUntilIdle();
  EXPECT_EQ(client().detail.get(), said);
}

TEST_F(FC2RemoteClientTest, ValuesAreDumpedAfterTheClientsFirstWalkOnly) {
  pairedWithApprovedKey();
  // Undoes what client() sets for the other tests, so that this client still has its dump to make.
  client().setValuesDumped(false);
  client().start();
  loop.runUntilIdle();
  ASSERT_EQ(client().status->kind(), Kind::synced);
  // c0c00000 is -6 as a big-endian float, the gain of object 212.
  EXPECT_TRUE(logged("FC2 value 212 Gain: 4.1=c0c00000 f=-6"));
  // The name's bytes also read as a float: both forms are shown.
  const std::string name = "Tessalumen FC2 value 206 Name: 5.1=000e446972656374204d6f6e69746f72 "
                           "str=Direct Monitor f=";
  const auto lines = diag->lines();
  // The line is compared by its beginning, up to "f=". In it 000e is the length, 14, followed by
  // the 14 letters of the name.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string &l) { return l.starts_with(name); }));
  const std::size_t dumps = commandsTo(212, 2, 1);
  EXPECT_EQ(dumps, 1u);
  server.dropAll();
  loop.runUntilIdle();
  loop.advance(3.0);
  EXPECT_EQ(client().status->kind(), Kind::synced);
  // The second session walks the tree again but does not repeat the dump: the count is still one.
  EXPECT_EQ(commandsTo(212, 2, 1), 1u);
}

// Hand-made trees: what the walk visits and how the objects are classified.
TEST_F(FC2RemoteClientTest, TheWalkSurvivesAFailingRootAndVisitsSharedBlocksOnce) {
  // Without the root object its GetMembers fails with a status. The client still becomes synced,
  // with every set empty.
  server.objects.erase(100);
  startSynced();
  EXPECT_TRUE(logged("FC2 GetMembers block=100 failed: OCA status 1"));
  EXPECT_TRUE(logged("FC2 mixes:  primary=none"));
  EXPECT_TRUE(logged("FC2 classified playbackGain=[] playbackMute=[] dim=[] analogue=[:]"));
  EXPECT_TRUE(updates.empty());

  server.useDefaultTree();
  // Block 500 is listed both here and by block 600, so a walk that kept no record of what it had
  // seen would visit it twice.
  server.block(100, "", {200, 400, 500, 600});
  server.block(500, "Shared", {501});
  server.objects[501] = {"Level", {1, 1, 1, 5}, {}, std::nullopt, std::nullopt};
  server.objects[600] = {"Sub Block", {1, 1, 3, 2}, {500, 601}, std::nullopt, std::nullopt};
  // Has a member list but is of class 1.1.2, which is not a block, so that list must not be asked
  // for.
  server.objects[601] = {"Leaf", {1, 1, 2}, {602}, std::nullopt, std::nullopt};
  server.dropAll();
  loop.runUntilIdle();
  loop.advance(3.0);
  ASSERT_EQ(client().status->kind(), Kind::synced);
  EXPECT_EQ(commandsTo(500, 3, 5), 1u); // listed by 100 and 600, walked once
  EXPECT_EQ(commandsTo(600, 3, 5), 1u); // 1.1.3.2 is a block
  EXPECT_EQ(commandsTo(601, 3, 5), 0u); // 1.1.2 is not
  EXPECT_EQ(client().roles().at(501), "Level");
}

// A peer that keeps listing new blocks: the walk stops at its limit, and the session is closed
// with an error instead of growing the tables without end.
TEST_F(FC2RemoteClientTest, TheWalkStopsAtItsObjectLimitWithAnError) {
  server.objects.clear();
  std::vector<std::uint32_t> blocks;
  // 200 blocks with 100 members each make 20000 objects, above the limit of 16384. The members are
  // numbered from 100000 up without repeats, so none is skipped as already seen.
  for (std::uint32_t b = 0; b < 200; ++b) {
    std::vector<std::uint32_t> members;
    for (std::uint32_t i = 0; i < 100; ++i) {
      members.push_back(100000 + b * 100 + i);
    }
    server.block(1000 + b, "Block", members);
    blocks.push_back(1000 + b);
  }
  server.block(100, "", blocks);
  pairedWithApprovedKey();
  client().start();
  loop.runUntilIdle();
  EXPECT_EQ(client().status.get(), FC2SyncStatus::error(FC2RemoteClient::tooManyObjectsText));
  EXPECT_TRUE(logged("FC2 object walk stopped: more than 16384 objects"));
  EXPECT_FALSE(logged("FC2 status synced"));
  EXPECT_TRUE(connector.peers()[0]->closedByClient());
  // Each visited object is asked for its class once. The count matches the limit exactly, so the
  // walk neither stops early nor asks for one object more.
  std::size_t classIDs = 0;
  for (const auto &c : server.received) {
    classIDs += c.level == 1 && c.index == 1 ? 1u : 0u;
  }
  EXPECT_EQ(classIDs, FC2ObjectTree::maxObjects);
  EXPECT_TRUE(client().roles().empty()) << "no roles asked of a walk cut short";
}

TEST_F(FC2RemoteClientTest, MixesSortByNumberAndThePrimaryIsTheDirectOne) {
  const struct {
    const char *name;
    std::vector<std::pair<std::string, std::string>> mixes; // role, name
    std::string line;
  } cases[] = {
      {"direct wins",
       {{"1", "Monitor Mix"}, {"2", "Direct Monitor"}},
       "FC2 mixes: 601=1 'Monitor Mix', 611=2 'Direct Monitor' primary=611"},
      {"numeric order, lowest first",
       {{"10", "A"}, {"2", "B"}},
       "FC2 mixes: 611=2 'B', 601=10 'A' primary=611"},
      {"not digits is no mix", {{"2a", "Direct"}, {"3", "C"}}, "FC2 mixes: 611=3 'C' primary=611"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that a line logged by an earlier one cannot satisfy the check.
    diag->clear();
    server.objects.clear();
    server.block(100, "", {600});
    std::vector<std::uint32_t> mixOnos;
    // The mixes are numbered 601, 611 and so on, and each has its name in the object one above it.
    std::uint32_t ono = 601;
    for (const auto &[role, name] : c.mixes) {
      server.block(ono, role, {ono + 1});
      server.name(ono + 1, name);
      mixOnos.push_back(ono);
      ono += 10;
    }
    server.block(600, "Mixes", mixOnos);
    // The first case starts the client. The later ones drop the session, because a changed tree is
    // only seen by the walk of a new session.
    if (client_) {
      server.dropAll();
      loop.runUntilIdle();
      loop.advance(3.0);
    } else {
      startSynced();
    }
    EXPECT_TRUE(logged(c.line)) << ::testing::PrintToString(diag->lines());
  }
}

TEST_F(FC2RemoteClientTest, RolesAndThePrimaryMixDecideWhichObjectDrivesWhichControl) {
  server.useDefaultTree();
  server.block(100, "", {200, 400, 700, 701, 702, 703, 704});
  // Object 400 loses the role that made it the dim control, so the set checked below must hold the
  // new objects alone.
  server.objects[400].role = "Output";
  for (const auto &[ono, role] :
       std::vector<std::pair<std::uint32_t, std::string>>{{700, "Monitor Level"},
                                                          {701, "Playback Mute"},
                                                          {702, "DimSwitch"},
                                                          {703, "Main Out Dim"},
                                                          {704, "Monitor"}}) {
    server.objects[ono] = {role, {1, 1, 1, 5}, {}, testing::float32(-3.0f), Bytes{0}};
  }
  // Mix 2 gets an "Analogue 2" input too; mix 1 an input block without a name.
  server.block(305, "2", {306, 307});
  server.block(307, "Inputs", {320});
  // A gain in mix 2 must not reach the result, because the primary mix is the direct one, 205.
  server.input(320, "Input 2", "Analogue 2", -1.0f);
  server.block(207, "Inputs", {210, 220, 230, 240});
  server.block(240, "Input 4", {242});
  // This input has no name object, so its gain cannot be matched to an analogue channel and is
  // left out.
  server.objects[242] = {"Gain", {1, 1, 1, 5}, {}, testing::float32(-1.0f), std::nullopt};
  startSynced();
  EXPECT_EQ(client().playbackGainObjects(), (std::set<std::uint32_t>{232, 700}));
  EXPECT_EQ(client().playbackMuteObjects(), (std::set<std::uint32_t>{233, 701}));
  EXPECT_EQ(client().dimObjects(), (std::set<std::uint32_t>{702, 703}));
  // The channel in the input's name decides the control number: the first analogue input goes to
  // 20, the second to 21.
  EXPECT_EQ(client().analogueGainObjects(),
            (std::map<std::uint32_t, std::uint8_t>{{212, 20}, {222, 21}}));
}

TEST(FC2ObjectTreeTest, ReadsTheLowBytesOfEachField) {
  // The first two bytes are the number of fields and each field takes two bytes, of which the low
  // one is kept: 0, 3 and then 0, 1, 0, 1, 0, 3 give 1.1.3. A high byte is ignored, so 1, 1 also
  // reads as 1.
  EXPECT_EQ(FC2ObjectTree::parseClassID(Bytes{0, 3, 0, 1, 0, 1, 0, 3, 0, 1}),
            (std::vector<std::uint8_t>{1, 1, 3}));
  EXPECT_EQ(FC2ObjectTree::parseClassID(Bytes{0, 2, 1, 1, 0, 2}),
            (std::vector<std::uint8_t>{1, 2}));
  EXPECT_TRUE(FC2ObjectTree::parseClassID(Bytes{0, 0}).empty());
  // Three fields are announced but two are there, so the result is empty rather than cut short.
  EXPECT_TRUE(FC2ObjectTree::parseClassID(Bytes{0, 3, 0, 1, 0, 1}).empty());
  EXPECT_TRUE(FC2ObjectTree::parseClassID(Bytes{0}).empty());
}

// Pairing: the onboarding socket of the scripted FC2 and a fake screen whose one FC2 window shows
// the code the server expects back.
class FC2PairingTest : public FC2RemoteClientTest {
protected:
  FC2PairingTest() {
    plantIdentity();
    // The buffer gets its size first, because randombytes_buf fills exactly the length it is
    // given.
    server.shownCode = Bytes(32);
    randombytes_buf(server.shownCode.data(), server.shownCode.size());
    showOnScreen(hex(server.shownCode));
  }

  // One FC2 window behind an editor, whose image decodes to `text`.
  void showOnScreen(const std::string &text) {
    // The fake decoder finds a code by its picture. Showing a second code under the same shade
    // would meet the entry of the first.
    window = image(nextShade_++); // a new picture for every code shown
    // The editor is listed before FC2's window, so a reader that took the first window would
    // capture the wrong one.
    screen.setWindows({{7, "Code", "notes.txt", {0, 0, 800, 600}},
                       {42, "focusrite control 2", "Pairing", {10, 10, 400, 400}}});
    screen.setImage(42, window);
    screen.setImage(7, editor);
    decoder.add(window, {platform::fake::QRCodeDecoder::payload(text)});
  }

  // Starts a run and records every status it passes through.
  void startPairing() {
    statusWatch = client().status.subscribe([this](const FC2SyncStatus &s) { seen.push_back(s); });
    client().pair();
    loop.runUntilIdle();
  }
  // Repeats of a kind in a row are folded into one, so a status whose text alone changes does not
  // disturb the expected order.
  std::vector<Kind> seenKinds() const {
    std::vector<Kind> kinds;
    for (const auto &s : seen) {
      if (kinds.empty() || kinds.back() != s.kind()) {
        kinds.push_back(s.kind());
      }
    }
    return kinds;
  }
  // Object 4096 is the agent that handles pairing. Its method 1 carries the request for approval,
  // and method 2 the code that was read from the screen.
  std::vector<testing::Command> agentCalls(std::uint16_t index) const {
    std::vector<testing::Command> out;
    for (const auto &c : server.onboardingReceived) {
      if (c.target == 4096 && c.level == 3 && c.index == index) {
        out.push_back(c);
      }
    }
    return out;
  }
  // Found by its address and not as the last peer, because a successful run opens the secure
  // connection afterwards. It throws when there is none, which ends the test with a clear message.
  platform::fake::WebSocketPeer &onboardingPeer() const {
    for (const auto &peer : connector.peers()) {
      if (peer->request().url == "ws://127.0.0.1:58322/") {
        return *peer;
      }
    }
    throw std::logic_error("no onboarding connection");
  }
  // A flag that was never stored counts as not paired.
  bool pairedFlag() const { return defaults.boolValue(FC2RemoteClient::pairedKey).value_or(false); }

  static platform::CapturedImage image(std::uint8_t shade) {
    return {platform::PixelFormat::grey8, 4, 4, 4, Bytes(16, shade)};
  }

  std::uint8_t nextShade_ = 0x10;
  platform::CapturedImage window;
  platform::CapturedImage editor = image(0xff);
  std::vector<FC2SyncStatus> seen;
  runtime::Subscription statusWatch;
};

TEST_F(FC2PairingTest, ApprovedRequestThenTheCodeOnScreenPairsAndConnectsAtOnce) {
  client().start(); // unpaired: the reconnect loop browses every 3 s, but not while pairing
  loop.runUntilIdle();
  startPairing();
  ASSERT_EQ(client().status->kind(), Kind::waitingForApproval);
  // A run is already going on, so this call changes nothing; the single onboarding connection
  // below shows it.
  client().pair(); // pressed again: still one run
  const std::size_t browses = server.browses;
  // Stays ten seconds below the limit for approval. The reconnect loop would have browsed many
  // times by then, but it holds still during a pairing run.
  loop.advance(170.0);
  EXPECT_EQ(server.browses, browses);
  EXPECT_EQ(server.onboardingConnections, 1u);
  EXPECT_EQ(onboardingPeer().request().origin, "capacitor://localhost");
  EXPECT_EQ(onboardingPeer().pings(), 1u);

  // GetMembers of the root, the state, then the request: the key and "Tessalumen" boxed for FC2.
  ASSERT_GE(server.onboardingReceived.size(), 3u);
  EXPECT_EQ(server.onboardingReceived[0].target, 100u);
  EXPECT_EQ(server.onboardingReceived[0].index, 5);
  const auto requests = agentCalls(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].parameterCount, 2);
  // 86 bytes are two blocks, each with a two-byte length in front: 2 + 32 for the key and 2 + 50
  // for the box. The box holds the 10 letters of the text and 40 bytes more.
  ASSERT_EQ(requests[0].parameters.size(), 86u);
  EXPECT_EQ(Bytes(requests[0].parameters.begin(), requests[0].parameters.begin() + 2),
            (Bytes{0, 32}));
  EXPECT_EQ(Bytes(requests[0].parameters.begin() + 2, requests[0].parameters.begin() + 34),
            Bytes(publicKey.begin(), publicKey.end()));
  EXPECT_EQ(Bytes(requests[0].parameters.begin() + 34, requests[0].parameters.begin() + 36),
            (Bytes{0, 50}));
  EXPECT_EQ(server.boxedText, "Tessalumen");

  server.answerPairing("approved");
  loop.runUntilIdle();
  EXPECT_EQ(client().status->kind(), Kind::synced);
  // The whole course of a good run. Connecting follows the code directly, without waiting for the
  // next pass of the reconnect loop.
  EXPECT_EQ(seenKinds(), (std::vector<Kind>{Kind::requestingApproval, Kind::waitingForApproval,
                                            Kind::scanningQR, Kind::connecting, Kind::synced}));
  // The 64 hexadecimal digits went back as the 32 bytes they spell.
  ASSERT_EQ(server.qrAnswers.size(), 1u);
  EXPECT_EQ(server.qrAnswers[0], server.shownCode);
  EXPECT_EQ(agentCalls(2)[0].parameterCount, 1);
  // Only FC2's window was captured.
  EXPECT_EQ(screen.captured(), (std::vector<std::uint64_t>{42}));
  EXPECT_TRUE(pairedFlag());
  EXPECT_TRUE(onboardingPeer().closedByClient());
  EXPECT_EQ(server.establishedCount(), 1u);
  // The run has to be marked as ended, or the reconnect loop would go on holding still and a later
  // drop would not be noticed.
  EXPECT_FALSE(client().pairingInProgress());
  loop.advance(9.0); // the loop finds the session there and opens no other
  EXPECT_EQ(server.sessionCount(), 1u);
}

TEST_F(FC2PairingTest, TheApprovalWaitEndsAfter180Seconds) {
  startPairing();
  loop.advance(179.9);
  EXPECT_EQ(client().status->kind(), Kind::waitingForApproval);
  // The limit of 180 seconds applies to the approval alone, where a person has to act; other calls
  // have shorter ones.
  loop.advance(0.1);
  EXPECT_EQ(client().status.get(), FC2SyncStatus::error("Pairing failed: Timed out."));
  EXPECT_TRUE(onboardingPeer().closedByClient());
  EXPECT_FALSE(pairedFlag());
  // No code was sent, since the run ended before the scan.
  EXPECT_TRUE(agentCalls(2).empty());
}

TEST_F(FC2PairingTest, EveryFailureEndsTheRunWithItsStatusAndText) {
  struct Case {
    const char *name;
    std::function<void(ScriptedFC2Server &)> arrange;
    FC2SyncStatus expected;
  };
  const Case cases[] = {
      {"FC2 not running", [](ScriptedFC2Server &s) { s.running = false; },
       FC2SyncStatus::focusriteNotRunning()},
      {"onboarding socket refused", [](ScriptedFC2Server &s) { s.onboardingUp = false; },
       FC2SyncStatus::error("Pairing failed: Unhandled http status code: 503")},
      {"no agent", [](ScriptedFC2Server &s) { s.agentPresent = false; },
       FC2SyncStatus::error(
           "Pairing failed: Focusrite Control 2 did not expose its authentication agent.")},
      {"other onboarding state", [](ScriptedFC2Server &s) { s.onboardingState = "busy"; },
       FC2SyncStatus::error("Pairing failed: Focusrite Control 2 onboarding is busy.")},
      {"refused with a word", [](ScriptedFC2Server &s) { s.pairingAnswer = "rejected"; },
       FC2SyncStatus::denied("Pairing rejected in Focusrite Control 2")},
      {"refused with an empty answer", [](ScriptedFC2Server &s) { s.pairingAnswer = ""; },
       FC2SyncStatus::denied("Pairing declined in Focusrite Control 2")},
      {"a server key no box can be made for", [](ScriptedFC2Server &s) { s.publicKey.fill(0); },
       FC2SyncStatus::error("Pairing failed: Could not encrypt the pairing request.")},
      {"FC2 answers nothing", [](ScriptedFC2Server &s) { s.stall = true; },
       FC2SyncStatus::error("Pairing failed: Timed out.")},
  };
  // One case overwrites the server's key, so it is kept here and put back before each case, like
  // the other switches.
  const auto serverKey = server.publicKey;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server.publicKey = serverKey;
    server.running = true;
    server.onboardingUp = true;
    server.agentPresent = true;
    server.onboardingState = "ready";
    server.pairingAnswer.reset();
    server.stall = false;
    c.arrange(server);
    // A new client for each case, so that neither the status nor an unfinished run of the case
    // before can show through.
    client_.reset();
    client().pair();
    loop.advance(6.0); // past the 5-second call time-out
    EXPECT_EQ(client().status.get(), c.expected);
    EXPECT_FALSE(client().pairingInProgress());
    EXPECT_FALSE(pairedFlag());
    EXPECT_TRUE(server.qrAnswers.empty());
    // When FC2 is not running no socket is opened, so there is no peer of this case to look at.
    if (c.expected.kind() != Kind::focusriteNotRunning) {
      EXPECT_TRUE(connector.last().ended()); // closed on every path that opened it
    }
  }
}

TEST_F(FC2PairingTest, ScanningGoesStraightToTheCodeOfTheRequestApprovedEarlier) {
  // The server says that it is already showing a code for an approved key, so the request for
  // approval is left out.
  server.onboardingState = "scanning";
  server.codeKey = hex(publicKey);
  startPairing();
  EXPECT_EQ(client().status->kind(), Kind::synced);
  EXPECT_TRUE(agentCalls(1).empty());
  EXPECT_EQ(seenKinds(), (std::vector<Kind>{Kind::requestingApproval, Kind::scanningQR,
                                            Kind::connecting, Kind::synced}));
}

TEST_F(FC2PairingTest, NoCodeOnScreenMeansFortyAttemptsThreeQuartersOfASecondApart) {
  // Leaves the editor alone on the screen, so each attempt lists the windows and captures none.
  screen.setWindows({{7, "Code", "notes.txt", {0, 0, 800, 600}}});
  server.pairingAnswer = "approved";
  startPairing();
  EXPECT_EQ(client().status->kind(), Kind::scanningQR);
  EXPECT_EQ(screen.listings(), 1u);
  // The first attempt is made at once, so the fortieth comes after 39 pauses, at 29.25 seconds.
  // Just before that 39 have been made, and just after it 40.
  loop.advance(0.75 * 39 - 0.01);
  EXPECT_EQ(screen.listings(), 39u);
  loop.advance(0.02);
  EXPECT_EQ(screen.listings(), 40u);
  // The run does not fail at the last attempt but after the pause that follows it, at 30 seconds.
  EXPECT_EQ(client().status->kind(), Kind::scanningQR); // the last attempt's pause
  loop.advance(0.75);
  EXPECT_EQ(client().status.get(),
            FC2SyncStatus::error("Could not read the QR code shown by Focusrite Control 2."));
  EXPECT_EQ(screen.listings(), 40u);
  EXPECT_TRUE(screen.captured().empty()); // the editor is not FC2's
  EXPECT_TRUE(server.qrAnswers.empty());
  EXPECT_FALSE(pairedFlag());
  EXPECT_TRUE(onboardingPeer().closedByClient());
}

TEST_F(FC2PairingTest, AnswersOtherThanApprovedKeepTheAttemptsGoingAndTextIsSentAsItsBytes) {
  showOnScreen("  not hex: Zerin TX \n");
  server.pairingAnswer = "approved";
  startPairing();
  loop.advance(0.75 * 2);
  // Attempts at 0, 0.75 and 1.5 seconds. Each sent the code and got an answer other than approved,
  // which is no reason to give up.
  ASSERT_EQ(server.qrAnswers.size(), 3u);
  const std::string sent(server.qrAnswers[0].begin(), server.qrAnswers[0].end());
  EXPECT_EQ(sent, "not hex: Zerin TX");
  // FC2 now shows another code, which the next attempt reads.
  showOnScreen(hex(server.shownCode));
  // The screen is read afresh for every attempt, so the fourth finds the new code.
  loop.advance(0.75);
  EXPECT_EQ(client().status->kind(), Kind::synced);
  EXPECT_EQ(server.qrAnswers.size(), 4u);
  EXPECT_TRUE(pairedFlag());
}

TEST_F(FC2PairingTest, AQRAnswerLeftUnansweredFailsAfter20Seconds) {
  server.pairingAnswer = "approved";
  server.holdQRAnswers = true;
  startPairing();
  ASSERT_EQ(server.qrAnswers.size(), 1u);
  // The answer to a code may take 20 seconds, four times as long as an ordinary call.
  loop.advance(19.9);
  EXPECT_EQ(client().status->kind(), Kind::scanningQR);
  EXPECT_EQ(server.qrAnswers.size(), 1u); // no second attempt while the answer is awaited
  // Unlike a wrong answer, no answer ends the run at once, without using up the remaining
  // attempts.
  loop.advance(0.1);
  EXPECT_EQ(client().status.get(), FC2SyncStatus::error("Pairing failed: Timed out."));
  EXPECT_FALSE(pairedFlag());
}

TEST_F(FC2PairingTest, WithoutScreenAccessTheScreenRecordingTextIsKeptForLaterRuns) {
  screen.setAccess(platform::ScreenCaptureAccess::noDisplay);
  server.pairingAnswer = "approved";
  startPairing();
  EXPECT_EQ(screen.requests(), 1u);
  EXPECT_EQ(qrReader.lastError(), platform::DesktopWords::current().screenCaptureNoDisplay());
  EXPECT_EQ(client().status->kind(), Kind::scanningQR);
  // Forty attempts with their pauses take 30 seconds; the run then ends with the reader's text
  // instead of the general one about the code.
  loop.advance(0.75 * 40);
  EXPECT_EQ(client().status.get(),
            FC2SyncStatus::error(platform::DesktopWords::current().screenCaptureNoDisplay()));

  // A later run that can look at the screen but reads no code still says why it may have failed.
  screen.setAccess(platform::ScreenCaptureAccess::granted);
  screen.setWindows({});
  // Sends the second run straight to the scan, so it needs no approval.
  server.onboardingState = "scanning";
  client().pair();
  loop.advance(0.75 * 40);
  EXPECT_EQ(client().status.get(),
            FC2SyncStatus::error(platform::DesktopWords::current().screenCaptureNoDisplay()));
  EXPECT_FALSE(pairedFlag());
}

TEST_F(FC2PairingTest, AStoredKeyOf62DigitsIsReplacedAndTheFreshOneIsPaired) {
  // Replaced before the first call to client(), because the identity is read when the client is
  // built.
  defaults.setString(FC2RemoteClient::publicKeyKey, hex(publicKey).substr(2));
  server.pairingAnswer = "approved";
  startPairing();
  ASSERT_EQ(client().status->kind(), Kind::synced);
  const auto fresh = *client().clientPublicKey.get();
  EXPECT_NE(fresh, publicKey);
  const auto requests = agentCalls(1);
  ASSERT_EQ(requests.size(), 1u);
  // The key sent for approval has to be the one that was just made and stored. With the old one,
  // FC2 would approve a key the client no longer holds.
  EXPECT_EQ(Bytes(requests[0].parameters.begin() + 2, requests[0].parameters.begin() + 34),
            Bytes(fresh.begin(), fresh.end()));
  EXPECT_TRUE(server.approvedKeys.contains(hex(fresh)));
  EXPECT_EQ(defaults.stringValue(FC2RemoteClient::publicKeyKey), hex(fresh));
}

TEST_F(FC2PairingTest, ARunWhileASessionIsUpLeavesThatSessionSyncedAndPolled) {
  startSynced();
  server.pairingAnswer = "rejected";
  startPairing();
  // After the refusal the status goes back to synced, because the earlier session was left open
  // during the run.
  EXPECT_EQ(seenKinds(), (std::vector<Kind>{Kind::requestingApproval, Kind::waitingForApproval,
                                            Kind::denied, Kind::synced}));
  EXPECT_EQ(server.sessionCount(), 1u);
  bool polled = false;
  client().pollState([&] { polled = true; });
  loop.runUntilIdle();
  EXPECT_TRUE(polled);
  // The callback alone does not prove a poll, as it is also called when a poll returns without
  // sending; the second read of object 232 does.
  EXPECT_GT(commandsTo(232, 4, 1), 1u); // read once after subscribing, then by the poll
}

} // namespace
} // namespace dialgrove
