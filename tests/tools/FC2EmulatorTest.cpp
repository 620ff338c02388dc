// The emulator as the companion meets it: a child process on loopback, reached by a minimal
// client written here and by its stand-in dns-sd tool.

#include "EmulatorProcess.h"
#include "SecureTestClient.h"
#include "TempFolder.h"
#include "TestApplication.h"

#include "core/FC2DiscoveryParser.h"
#include "core/FC2SettingsParser.h"
#include "core/Hex.h"
#include "core/OCP1Codec.h"

#include <QProcess>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace dialgrove::testing {
namespace {

// Gives each test its own folder and client key pair. The emulators are locals of the test bodies,
// so they are gone before the folder that holds their files is destroyed.
class FC2EmulatorTest : public ::testing::Test {
protected:
  // sodium_init returns 0 the first time, 1 when it has already run and -1 on failure, so a later
  // test in the same process passes with 1.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }

  // Builds a command line that approves this fixture's key and keeps the emulator's files inside
  // the folder. A test's own arguments go last.
  std::vector<std::string> arguments(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--approve",     keys.publicHex(),
                                  "--home",        (folder.path() / "home").string(),
                                  "--dns-sd-tool", (folder.path() / "dns-sd").string()};
    // The default interval of 0 is added only if the test gives none. With {"--keep-alive", "1"}
    // the flag is found and 0 is left out, so the option does not appear twice.
    if (std::find(extra.begin(), extra.end(), "--keep-alive") == extra.end()) {
      args.insert(args.end(), {"--keep-alive", "0"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  static std::vector<std::uint8_t> serverKey(const EmulatorProcess &emulator) {
    return unhex(emulator.publicKeyHex()).value();
  }

  // What the stand-in dns-sd tool prints within one second, as discovery runs it.
  std::string runDNSSD(const QStringList &arguments) {
    QProcess tool;
    tool.start(QString::fromStdString((folder.path() / "dns-sd").string()), arguments);
    EXPECT_TRUE(tool.waitForStarted(3000));
    // The output is read once, after a fixed second, so anything printed later is lost. The tool
    // is then killed, whether or not it would have ended by itself.
    pumpFor(1.0);
    const std::string output = tool.readAllStandardOutput().toStdString();
    tool.kill();
    tool.waitForFinished(3000);
    return output;
  }

  TestApplication app{"fc2emulatortest"};
  TempFolder folder;
  ClientKeys keys = ClientKeys::make();
};

// Reads the first parameter, a 32-bit float at offset 0. Parameters too short to hold one give
// -999, which matches no gain expected here, so the comparison fails instead of the read.
float gainOf(const OCP1::Response &response) {
  return OCP1::readFloat32(response.parameters.span(), 0).value_or(-999.0f);
}

TEST_F(FC2EmulatorTest, HandshakeThenTheTreeOfAScarlett) {
  EmulatorProcess emulator(arguments({"--log-requests"}));
  ASSERT_TRUE(emulator.ready());
  SecureTestClient client(keys, serverKey(emulator));
  ASSERT_TRUE(client.connectAndHandshake(emulator.securePort()));
  EXPECT_EQ(client.firstMessageSize(), 75u);
  EXPECT_NE(emulator.waitForEvent("handshake"), nullptr);

  const auto root = client.call(100, 3, 5);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 0);
  EXPECT_EQ(OCP1::parseMemberList(root->parameters.span()),
            (std::vector<std::uint32_t>{200, 400, 4096}));
  EXPECT_NE(emulator.waitFor([](const auto &e) {
    return e["event"] == "request" && e["target"] == 100 && e["method"] == "3.5";
  }),
            nullptr);

  struct Case {
    std::uint32_t ono;
    std::uint16_t level, index;
    std::vector<std::uint8_t> expected;
  };
  // Parameters are compared byte for byte. A string is a two-byte length, high byte first, and
  // then its characters: "Mixes" is 0, 5 and five letters, and ocaString writes 14 before "Direct
  // Monitor".
  const std::vector<Case> cases = {
      {200, 1, 1, {0, 3, 0, 1, 0, 1, 0, 3, 0, 2}},  // OcaBlock
      {200, 1, 5, {0, 5, 'M', 'i', 'x', 'e', 's'}}, // role
      {206, 5, 1,
       OCP1::ocaString(std::vector<std::uint8_t>{'D', 'i', 'r', 'e', 'c', 't', ' ', 'M', 'o', 'n',
                                                 'i', 't', 'o', 'r'})},
      {231, 5, 1,
       OCP1::ocaString(
           std::vector<std::uint8_t>{'P', 'l', 'a', 'y', 'b', 'a', 'c', 'k', ' ', '1', '-', '2'})},
      {232, 1, 5, {0, 4, 'G', 'a', 'i', 'n'}},
      {233, 4, 1, {2}}, // unmuted
      {400, 5, 1, {0}}, // dim off
      {400, 1, 5, {0, 3, 'D', 'i', 'm'}},
  };
  for (const Case &c : cases) {
    const auto response = client.call(c.ono, c.level, c.index);
    ASSERT_TRUE(response) << c.ono << " " << c.level << "." << c.index;
    EXPECT_EQ(response->status, 0) << c.ono;
    EXPECT_EQ(std::vector<std::uint8_t>(response->parameters.span().begin(),
                                        response->parameters.span().end()),
              c.expected)
        << c.ono << " " << c.level << "." << c.index;
  }

  const auto gain = client.call(212, 4, 1);
  ASSERT_TRUE(gain);
  // The answer declares three parameters, of which gainOf reads just the first.
  EXPECT_EQ(gain->parameterCount, 3);
  EXPECT_EQ(gainOf(*gain), -6.0f);

  // Garbage inside a valid record is reported and read past; the session goes on.
  client.sendPlain(std::vector<std::uint8_t>{0x3B, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 1});
  // The ten bytes begin like a message but claim a size of 0xFFFFFFFF, far more than was sent. The
  // calls that follow show that the session survived.
  EXPECT_NE(emulator.waitForEvent("malformed"), nullptr);

  // Unsupported methods and unknown objects are answered, never left hanging.
  for (const auto &[ono, level, index] :
       std::vector<std::tuple<std::uint32_t, int, int>>{{206, 4, 1}, {100, 9, 9}, {77777, 1, 1}}) {
    const auto response =
        client.call(ono, static_cast<std::uint16_t>(level), static_cast<std::uint16_t>(index));
    ASSERT_TRUE(response);
    EXPECT_NE(response->status, 0) << ono;
  }
}

TEST_F(FC2EmulatorTest, AnUnknownKeyGets404AndAKeyApprovedLaterConnects) {
  const ClientKeys stranger = ClientKeys::make();
  EmulatorProcess emulator(arguments());
  ASSERT_TRUE(emulator.ready());

  // The key is a valid one that is simply not in the approved list, so the refusal comes from the
  // lookup and not from a broken handshake.
  SecureTestClient refused(stranger, serverKey(emulator));
  EXPECT_FALSE(refused.connectAndHandshake(emulator.securePort()));
  EXPECT_NE(refused.errorText().find("404"), std::string::npos) << refused.errorText();
  EXPECT_NE(emulator.waitForEvent("refused"), nullptr);

  EXPECT_EQ(emulator.command("approve " + stranger.publicHex())["ok"], true);
  // A new client is needed because the refused one's connection is over. The emulator is the same
  // process, so the approval takes effect without a restart.
  SecureTestClient approved(stranger, serverKey(emulator));
  EXPECT_TRUE(approved.connectAndHandshake(emulator.securePort()));

  // Revoking closes the live session and refuses the next one.
  EXPECT_EQ(emulator.command("revoke " + stranger.publicHex())["ok"], true);
  EXPECT_TRUE(pumpUntil([&] { return approved.closed(); }, 5.0));
  SecureTestClient again(stranger, serverKey(emulator));
  EXPECT_FALSE(again.connectAndHandshake(emulator.securePort()));
  EXPECT_NE(again.errorText().find("404"), std::string::npos) << again.errorText();
}

TEST_F(FC2EmulatorTest, ChangesReachSubscribersAsPropertyChangedNotifications) {
  EmulatorProcess emulator(arguments());
  ASSERT_TRUE(emulator.ready());
  SecureTestClient client(keys, serverKey(emulator));
  ASSERT_TRUE(client.connectAndHandshake(emulator.securePort()));
  // A gain, a mute and a dim switch. Gain 212 is left out on purpose, so that its change further
  // down can be shown to stay silent.
  for (const std::uint32_t ono : {232u, 233u, 400u}) {
    const auto subscribed = client.subscribe(ono);
    ASSERT_TRUE(subscribed);
    EXPECT_EQ(subscribed->status, 0);
  }
  EXPECT_NE(emulator.waitFor(
                [](const auto &e) { return e["event"] == "subscribed" && e["emitter"] == 400; }),
            nullptr);

  const auto status = emulator.command("status");
  ASSERT_EQ(status["connections"].size(), 1u);
  EXPECT_EQ(status["connections"][0]["subscriptions"], 3);

  // From standard input and from the control socket alike.
  EXPECT_EQ(emulator.command("gain playback -12")["ok"], true);
  QTcpSocket control;
  control.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(emulator.controlPort()));
  ASSERT_TRUE(pumpUntil([&] { return control.state() == QAbstractSocket::ConnectedState; }, 5.0));
  // Three commands go out in one write, so the emulator has to split its input at the line ends.
  control.write("mute playback on\ndim on\ngain analogue1 -3\n");
  std::string replies;
  EXPECT_TRUE(pumpUntil(
      [&] {
        // A reply may arrive in pieces over several turns of the event loop, so the text is
        // gathered outside the lambda. One line is expected for each command, hence three line
        // ends.
        replies += control.readAll().toStdString();
        return std::count(replies.begin(), replies.end(), '\n') == 3;
      },
      5.0));
  EXPECT_EQ(replies.find("\"ok\":false"), std::string::npos) << replies;

  ASSERT_TRUE(pumpUntil([&] { return client.notifications().size() >= 3; }, 5.0));
  const auto &n = client.notifications();
  EXPECT_EQ(n[0].target, 1055u);
  EXPECT_EQ(n[0].emitter, 232u);
  EXPECT_EQ(n[0].eventLevel, 1);
  EXPECT_EQ(n[0].eventIndex, 1);
  // Reads as property level 0004, index 0001, the float c1400000, which is -12, and a closing byte
  // 01.
  EXPECT_EQ(hex(n[0].parameters.span()), "00040001c140000001");
  EXPECT_EQ(n[1].emitter, 233u);
  // The same layout with a one-byte value: property 4.1, value 01 for muted, closing byte 01.
  EXPECT_EQ(hex(n[1].parameters.span()), "000400010101");
  EXPECT_EQ(n[2].emitter, 400u);
  // Dim is property 5.1 and not 4.1, as its getter is at level 5 too.
  EXPECT_EQ(hex(n[2].parameters.span()), "000500010101");
  // Not subscribed: nothing for the analogue gain, but its value changed.
  pumpFor(0.2);
  // The short wait above gives an unwanted fourth notification time to arrive; without it the
  // count could pass too early.
  EXPECT_EQ(client.notifications().size(), 3u);
  const auto analogue = client.call(212, 4, 1);
  ASSERT_TRUE(analogue);
  EXPECT_EQ(gainOf(*analogue), -3.0f);

  // An unchanged control answers byte for byte the same, so a poll sees no change.
  const auto first = client.call(232, 4, 1);
  const auto second = client.call(232, 4, 1);
  ASSERT_TRUE(first && second);
  // Only the parameters are compared, since each call has a handle of its own.
  EXPECT_EQ(first->parameters, second->parameters);
  EXPECT_EQ(gainOf(*first), -12.0f);
}

TEST_F(FC2EmulatorTest, DropStallAndCorruptRecords) {
  EmulatorProcess emulator(arguments());
  ASSERT_TRUE(emulator.ready());
  {
    // The inner scope destroys the dropped client, so the rest of the test starts with a fresh
    // session.
    SecureTestClient client(keys, serverKey(emulator));
    ASSERT_TRUE(client.connectAndHandshake(emulator.securePort()));
    EXPECT_EQ(emulator.command("drop")["ok"], true);
    EXPECT_TRUE(pumpUntil([&] { return client.closed(); }, 5.0));
  }

  SecureTestClient client(keys, serverKey(emulator));
  ASSERT_TRUE(client.connectAndHandshake(emulator.securePort()));
  EXPECT_EQ(emulator.command("stall on")["ok"], true);
  // Half a second without an answer is the expected result here, so the call comes back empty.
  EXPECT_FALSE(client.call(232, 4, 1, {}, std::nullopt, 0.5));
  // The handle is kept because the call has already given up: it is the only way to recognise the
  // late answer when it comes.
  const std::uint32_t held = client.lastHandle();
  EXPECT_EQ(emulator.command("stall off")["ok"], true);
  // The held answer goes out once the stall ends, late, as a slow server's would.
  EXPECT_TRUE(pumpUntil([&] { return client.answered(held); }, 5.0));
  // A new call gets its own answer although an older one came late, so answers are matched by
  // handle and not by order.
  EXPECT_TRUE(client.call(232, 4, 1));

  EXPECT_EQ(emulator.command("corrupt")["ok"], true);
  // Nothing more is asked of the emulator here: the damaged record reaches the client without a
  // request.
  EXPECT_TRUE(pumpUntil([&] { return client.authenticationFailed(); }, 5.0));
}

TEST_F(FC2EmulatorTest, AStreamCutIntoSmallMessagesStillCarriesEverything) {
  EmulatorProcess emulator(arguments({"--keep-alive", "1"}));
  ASSERT_TRUE(emulator.ready());
  // Set before the client connects, so that it is in force from the first message of the session.
  EXPECT_EQ(emulator.command("split 5")["ok"], true);
  SecureTestClient client(keys, serverKey(emulator));
  ASSERT_TRUE(client.connectAndHandshake(emulator.securePort()));
  const auto root = client.call(100, 3, 5);
  ASSERT_TRUE(root);
  // The three members 200, 400 and 4096 arrive whole, so message borders carry no meaning for the
  // client.
  EXPECT_EQ(OCP1::parseMemberList(root->parameters.span()).size(), 3u);
  EXPECT_GT(client.messagesReceived(), 30u);
  // This test passes an interval of 1 in place of the fixture's 0, which is why a keep-alive can
  // be expected within three seconds.
  EXPECT_TRUE(pumpUntil([&] { return client.keepAlives() > 0; }, 3.0));
}

TEST_F(FC2EmulatorTest, TheDNSSDStandInAnnouncesWhatTheDiscoveryParserReads) {
  EmulatorProcess emulator(arguments());
  ASSERT_TRUE(emulator.ready());
  // Discovery takes two steps: browsing gives the instance name, and resolving that name gives the
  // rest. The parser needs both outputs to build the endpoint.
  const std::string browse = runDNSSD({"-B", "_ocaws._tcp", "local."});
  const auto instance = FC2DiscoveryParser::instanceName(browse);
  ASSERT_TRUE(instance) << browse;
  EXPECT_EQ(*instance, "Focusrite Control 2");
  const std::string resolve =
      runDNSSD({"-L", QString::fromStdString(*instance), "_ocaws._tcp", "local."});
  const auto endpoint = FC2DiscoveryParser::endpoint(browse, resolve);
  ASSERT_TRUE(endpoint) << resolve;
  EXPECT_EQ(endpoint->onboardingPort, emulator.onboardingPort());
  EXPECT_EQ(endpoint->securePort, emulator.securePort());
  EXPECT_EQ(hex(endpoint->serverPublicKey), emulator.publicKeyHex());

  EXPECT_EQ(emulator.command("announce off")["ok"], true);
  // The tool is run again because the earlier output was taken while the announcement still stood.
  EXPECT_FALSE(FC2DiscoveryParser::instanceName(runDNSSD({"-B", "_ocaws._tcp", "local."})));
}

TEST_F(FC2EmulatorTest, AvahiPublishesTheSameAnnouncementWhileItStands) {
  // An avahi-publish that records how it was run; the emulator ends it, or it ends by itself.
  const auto bin = folder.path() / "bin";
  const auto record = folder.path() / "avahi-arguments";
  // The script writes one argument to a line. exec puts sleep in the shell's place under the same
  // process number, so a signal sent to that number ends the sleep itself; 20 seconds is the limit
  // if none comes.
  writeFile(bin / "avahi-publish", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" +
                                       record.string() + "'\nexec sleep 20\n");
  std::filesystem::permissions(bin / "avahi-publish", std::filesystem::perms::owner_all);

  // The search path starts with the folder of the recording script, so it is found before an
  // installed avahi-publish. The system folders stay in because the script needs sleep.
  EmulatorProcess emulator(arguments({"--avahi"}), true, bin.string() + ":/usr/bin:/bin");
  ASSERT_TRUE(emulator.ready());
  const auto *published = emulator.waitForEvent("avahi");
  ASSERT_NE(published, nullptr);
  const auto publisher = published->at("pid").get<qint64>();
  ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(record); }, 5.0));
  // The shell creates the record file before the loop fills it, so its existence does not yet mean
  // that the text is complete.
  pumpFor(0.1);
  // The order matters as well as the content: options, name, type and port come first, then one
  // entry for each text record.
  EXPECT_EQ(readFile(record), "-s\nFocusrite Control 2\n_ocaws._tcp\n" +
                                  std::to_string(emulator.onboardingPort()) +
                                  "\nsecurePort=" + std::to_string(emulator.securePort()) +
                                  "\npublicKey=" + emulator.publicKeyHex() + "\n");

  EXPECT_EQ(emulator.command("announce off")["ok"], true);
  // Signal 0 is not delivered; it just asks whether the process exists. A child that has ended but
  // has not been waited for still counts, so the emulator must also collect it.
  EXPECT_TRUE(pumpUntil([&] { return ::kill(static_cast<pid_t>(publisher), 0) != 0; }, 5.0));

  // The search path holds no avahi-publish, and asking for the announcement then keeps the
  // emulator from getting ready at all.
  EmulatorProcess without(arguments({"--avahi"}), false, (folder.path() / "empty").string());
  EXPECT_FALSE(without.ready());
}

TEST_F(FC2EmulatorTest, SettingsFileNamesAndTheProcessName) {
  EmulatorProcess emulator(arguments());
  ASSERT_TRUE(emulator.ready());
  const auto path = folder.path() / "home" / "Library" / "Application Support" / "Focusrite" /
                    "Focusrite Control 2" / "settings.xml";
  EXPECT_EQ(emulator.listening()["settings"], path.string());
  EXPECT_EQ(
      FC2SettingsParser::labels(readFile(path), std::nullopt).at(PuckLabelTarget::analogueInput(0)),
      "IN 1");

  // The name holds spaces and characters that XML reserves, so it must be taken to the end of the
  // line and escaped in the file to come back unchanged.
  EXPECT_EQ(emulator.command("rename 128 Vox & <Keys>")["ok"], true);
  // The numbers choose the label: 128 is the first analogue input, 129 the second and 1536 the
  // first volume strip.
  EXPECT_EQ(emulator.command("rename 1536 Main")["ok"], true);
  const auto labels = FC2SettingsParser::labels(readFile(path), std::nullopt);
  EXPECT_EQ(labels.at(PuckLabelTarget::analogueInput(0)), "Vox & <Keys>");
  EXPECT_EQ(labels.at(PuckLabelTarget::volumeStrip(0)), "Main");

  const std::string comm = readFile("/proc/" + std::to_string(emulator.processID()) + "/comm");
  // Linux keeps at most 15 characters in comm, too few for the whole program name, so a part of it
  // is looked for.
  EXPECT_NE(comm.find("focusrite"), std::string::npos) << comm;
  const std::string commandLine =
      readFile("/proc/" + std::to_string(emulator.processID()) + "/cmdline");
  // rfind with position 0 can match only at the start, so this checks the beginning of the first
  // argument. Zero bytes separate the arguments in cmdline.
  EXPECT_EQ(commandLine.rfind("focusrite-fc2-emulator", 0), 0u) << commandLine;
}

TEST_F(FC2EmulatorTest, TheSettingsFileIsReplacedRewrittenInPlaceOrRemoved) {
  EmulatorProcess emulator(arguments());
  ASSERT_TRUE(emulator.ready());
  const std::filesystem::path path = emulator.listening()["settings"].get<std::string>();
  // The inode number tells the two ways of writing apart: a new file moved over the old one has a
  // new number, while a rewrite keeps it. A missing file gives 0.
  const auto inode = [&] {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto first = inode();
  EXPECT_EQ(emulator.command("rename 129 Gtr")["ok"], true);
  const auto replaced = inode();
  // Replacing is the mode the emulator starts in, as no settings command has been sent yet.
  EXPECT_NE(replaced, first);
  EXPECT_EQ(emulator.command("settings inplace")["ok"], true);
  EXPECT_EQ(emulator.command("rename 129 Bass")["ok"], true);
  EXPECT_EQ(inode(), replaced);
  EXPECT_EQ(
      FC2SettingsParser::labels(readFile(path), std::nullopt).at(PuckLabelTarget::analogueInput(1)),
      "Bass");
  EXPECT_EQ(emulator.command("settings remove")["ok"], true);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(emulator.command("settings replace")["ok"], true);
  // Choosing the mode is enough to bring the removed file back; no rename is needed first.
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(FC2EmulatorTest, IdentityAndApprovalsOutliveARestartAndABadFileIsKept) {
  const auto identity = folder.path() / "identity";
  const auto approved = folder.path() / "approved";
  // Built without arguments(), which would approve the key on the command line and hide whether
  // the approval was stored.
  const std::vector<std::string> args{"--no-settings",  "--keep-alive",    "0",
                                      "--identity",     identity.string(), "--approved-keys",
                                      approved.string()};
  std::string publicKey;
  {
    EmulatorProcess first(args);
    ASSERT_TRUE(first.ready());
    publicKey = first.publicKeyHex();
    EXPECT_EQ(first.command("approve " + keys.publicHex())["ok"], true);
  }
  // The mode must be exactly 0600: the identity is readable and writable by its owner and closed
  // to group and others.
  EXPECT_EQ(std::filesystem::status(identity).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(readFile(identity).find(publicKey), std::string::npos);
  {
    EmulatorProcess second(args);
    ASSERT_TRUE(second.ready());
    EXPECT_EQ(second.publicKeyHex(), publicKey);
    SecureTestClient client(keys, serverKey(second));
    // Nothing in this run approves the key, so the handshake shows that the first run's approval
    // was read back from the file.
    EXPECT_TRUE(client.connectAndHandshake(second.securePort()));
  }

  writeFile(approved, "not a key\n");
  EmulatorProcess refused(args, false);
  EXPECT_FALSE(refused.ready());
  // A file that cannot be parsed stops the start and stays byte for byte as it was, so a typing
  // error does not cost the user the stored approvals.
  EXPECT_EQ(readFile(approved), "not a key\n");
}

TEST_F(FC2EmulatorTest, BadScriptLinesGetAnErrorAndQuitEndsTheProcess) {
  EmulatorProcess emulator(arguments());
  ASSERT_TRUE(emulator.ready());
  // In turn: an unknown control, a state that is neither on nor off, a key that is too short, an
  // unknown command and a gain that is not a number. One emulator takes them all, so a bad line
  // must not end it.
  for (const std::string line : {"gain nowhere 3", "mute playback maybe", "approve abc",
                                 "frobnicate", "gain playback loud"}) {
    const auto answer = emulator.command(line);
    EXPECT_EQ(answer["ok"], false) << line;
    // value gives an empty string if the error field is missing, so that case fails the check too.
    EXPECT_FALSE(answer.value("error", "").empty()) << line;
  }
  // The reply has to be written before the process ends, or this command would have no answer to
  // check.
  EXPECT_EQ(emulator.command("quit")["ok"], true);
  EXPECT_TRUE(pumpUntil([&] { return emulator.process().state() == QProcess::NotRunning; }, 5.0));
  EXPECT_EQ(emulator.process().exitCode(), 0);
  // The announcement goes with the process: FC2 is no longer there.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "dns-sd.announcement"));
}

} // namespace
} // namespace dialgrove::testing
