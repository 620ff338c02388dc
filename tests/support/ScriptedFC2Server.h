#pragma once
// A small Focusrite Control 2 for component tests, on the in-memory WebSocket and the fake
// process runner: it announces itself through a stand-in DNS-SD tool, accepts the secure upgrade
// for approved client keys (HTTP 404 otherwise), runs the server side of the handshake with its
// own key exchange, and answers OCP.1 commands from an object tree a test can shape. It can stall,
// send notifications and corrupt records, and drop every connection. On the onboarding port it
// plays the authentication agent 4096: the onboarding state, the pairing request (opened with
// its own secret key, answered when the test says) and the QR answer, which approves the
// requesting key when it brings back the code "shown".

#include "core/Hex.h"
#include "platform/ProcessRunner.h"
#include "platform/fake/ProcessRunner.h"
#include "platform/fake/WebSocket.h"

#include "FC2StreamPeer.h"
#include "OCP1Frames.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dialgrove::testing {

class ScriptedFC2Server {
public:
  static constexpr const char *tool = "/fake/dns-sd";

  struct Object {
    std::string role;
    std::vector<std::uint16_t> classID;
    std::vector<std::uint32_t> members; // for blocks
    std::optional<Bytes> value41;       // GetGain / GetState
    std::optional<Bytes> value51;       // GetSetting
  };

  ScriptedFC2Server(platform::fake::WebSocketConnector &connector,
                    platform::fake::ProcessRunner &runner) {
    if (sodium_init() < 0) {
      throw std::runtime_error("libsodium could not be initialised");
    }
    crypto_kx_keypair(publicKey.data(), secretKey.data());
    connector.onConnect = [this](platform::fake::WebSocketPeer &peer) { connect(peer); };
    runner.setHandler(
        [this](const platform::ProcessRequest &r) -> std::optional<platform::ProcessResult> {
          return announce(r);
        });
    useDefaultTree();
  }

  // The tree of a small interface: two mixes ("Direct Monitor" is mix 1), three inputs, a dim.
  void useDefaultTree() {
    objects.clear();
    block(100, "", {200, 400});
    block(200, "Mixes", {205, 305});
    block(205, "1", {206, 207});
    name(206, "Direct Monitor");
    block(207, "Inputs", {210, 220, 230});
    input(210, "Input 1", "Analogue 1", -6.0f);
    input(220, "Input 2", "Analogue 2", -128.0f);
    input(230, "Input 3", "Playback 1-2", 0.0f);
    block(305, "2", {306});
    name(306, "Monitor Mix");
    objects[400] = {"Dim", {1, 1, 1, 4}, {}, std::nullopt, Bytes{0}};
  }

  void block(std::uint32_t ono, std::string role, std::vector<std::uint32_t> members) {
    objects[ono] = {std::move(role), {1, 1, 3}, std::move(members), std::nullopt, std::nullopt};
  }
  void name(std::uint32_t ono, const std::string &text) {
    objects[ono] = {"Name", {1, 1, 1, 4, 5}, {}, std::nullopt, ocaString(text)};
  }
  // An input block `ono` with Name ono+1, Gain ono+2 (gain dB), Mute ono+3 (unmuted).
  void input(std::uint32_t ono, const std::string &role, const std::string &text, float gain) {
    block(ono, role, {ono + 1, ono + 2, ono + 3});
    name(ono + 1, text);
    objects[ono + 2] = {"Gain", {1, 1, 1, 5}, {}, float32(gain), std::nullopt};
    objects[ono + 3] = {"Mute", {1, 1, 1, 2}, {}, Bytes{2}, std::nullopt};
  }

  // Changes a value and notifies the subscribers of that object, as FC2 does.
  void setGain(std::uint32_t ono, float gain) {
    objects[ono].value41 = float32(gain);
    Bytes data = {0x00, 0x04, 0x00, 0x01};
    const Bytes value = float32(gain);
    data.insert(data.end(), value.begin(), value.end());
    data.push_back(1);
    notify(ono, data);
  }
  void setMute(std::uint32_t ono, bool muted) {
    objects[ono].value41 = Bytes{static_cast<std::uint8_t>(muted ? 1 : 2)};
    notify(ono, {0x00, 0x04, 0x00, 0x01, static_cast<std::uint8_t>(muted ? 1 : 2), 1});
  }
  void setDim(std::uint32_t ono, bool on) {
    objects[ono].value51 = Bytes{static_cast<std::uint8_t>(on ? 1 : 0)};
    notify(ono, {0x00, 0x05, 0x00, 0x01, static_cast<std::uint8_t>(on ? 1 : 0), 1});
  }
  void notify(std::uint32_t ono, const Bytes &eventData) {
    if (subscribed.contains(ono)) {
      sendRecord(notification(ono, eventData));
    }
  }

  // A record of arbitrary plaintext to every established session.
  void sendRecord(const Bytes &plain) {
    for (auto &s : sessions_) {
      if (s->stage == 2 && !s->ended()) {
        s->send(s->stream->seal(plain));
      }
    }
  }
  // A record of `plain` sealed on the newest established session, for sending later in order.
  Bytes sealOnNewest(const Bytes &plain) {
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
      if ((*it)->stage == 2) {
        return (*it)->stream->seal(plain);
      }
    }
    return {};
  }
  void sendCorruptRecord() {
    for (auto &s : sessions_) {
      if (s->stage == 2 && !s->ended()) {
        Bytes bad = s->stream->seal(response(1));
        bad.back() ^= 0x01;
        s->send(bad);
      }
    }
  }
  void dropAll() {
    for (auto &s : sessions_) {
      s->drop();
    }
  }
  std::size_t sessionCount() const { return sessions_.size(); }
  std::size_t establishedCount() const {
    std::size_t n = 0;
    for (const auto &s : sessions_) {
      n += s->stage == 2 && !s->ended() ? 1u : 0u;
    }
    return n;
  }

  std::array<std::uint8_t, crypto_kx_PUBLICKEYBYTES> publicKey{};
  std::map<std::uint32_t, Object> objects;
  std::set<std::string> approvedKeys;           // client public keys, lowercase hex
  bool running = true;                          // announced by the DNS-SD stand-in
  bool stall = false;                           // commands are received and never answered
  bool dropAfterHandshake = false;              // hangs up right after confirming the client nonce
  std::set<std::uint32_t> refusedSubscriptions; // AddSubscription for these fails (status 2)
  int onboardingPort = 58322;
  int securePort = 58323;
  std::set<std::uint32_t> subscribed;
  std::vector<Command> received;    // every command, in order
  std::vector<Bytes> subscriptions; // AddSubscription parameters, in order
  std::size_t browses = 0;

  // The onboarding side.
  bool onboardingUp = true; // false: the upgrade is refused (HTTP 503)
  bool agentPresent = true; // false: the root block lists no 4096
  std::string onboardingState = "ready";
  // The answer to a pairing request; absent: held until answerPairing().
  std::optional<std::string> pairingAnswer;
  // The code "on screen" once a request was approved; a QR answer with these bytes pairs.
  Bytes shownCode = {0x5a, 0x17, 0xc0, 0xde};
  std::optional<std::string> qrAnswerWord; // answers every QR answer with this word instead
  bool holdQRAnswers = false;              // QR answers are received and never answered
  std::vector<Command> onboardingReceived;
  std::vector<Bytes> qrAnswers;         // the payload bytes of each QR answer
  std::optional<std::string> boxedText; // what the last pairing request's box opened to
  std::size_t onboardingConnections = 0;
  // The client key of the approved request the shown code belongs to.
  std::optional<std::string> codeKey;

  // Answers the held pairing request with `word`, as FC2 does once its user has decided.
  void answerPairing(const std::string &word) {
    if (!heldRequest_) {
      return;
    }
    const auto [peer, handle, key] = *heldRequest_;
    heldRequest_.reset();
    if (word == "approved") {
      codeKey = key;
    }
    if (!peer->ended()) {
      peer->sendBinary(response(handle, 0, ocaString(word)));
    }
  }
  bool requestHeld() const { return heldRequest_.has_value(); }
  std::array<std::uint8_t, crypto_kx_SECRETKEYBYTES> serverSecretKey() const { return secretKey; }

public:
  struct Session {
    std::function<void(const Bytes &)> send;
    std::function<void()> drop;
    std::function<bool()> ended;
    std::unique_ptr<FC2StreamPeer> stream;
    int stage = 0;
    Bytes serverNonce;
    Bytes clientNonce;
  };

private:
  std::optional<platform::ProcessResult> announce(const platform::ProcessRequest &r) {
    if (r.executable != tool) {
      return std::nullopt;
    }
    platform::ProcessResult result;
    result.timedOut = true;
    const bool browse = !r.arguments.empty() && r.arguments[0] == "-B";
    browses += browse ? 1 : 0;
    if (!running) {
      result.standardOutput = browse ? "Browsing for _ocaws._tcp.local.\n" : "";
    } else if (browse) {
      result.standardOutput =
          "Browsing for _ocaws._tcp.local.\n"
          " 5:45:01.456  Add        2   1 local.   _ocaws._tcp.   Scripted FC2\n";
    } else {
      result.standardOutput = "Lookup Scripted FC2._ocaws._tcp.local.\n"
                              " 5:45:02.456  Scripted\\032FC2._ocaws._tcp.local. can be reached at "
                              "studio.local.:" +
                              std::to_string(onboardingPort) +
                              " (interface 1)\n securePort=" + std::to_string(securePort) +
                              " publicKey=" + hex(publicKey) + "\n";
    }
    return result;
  }

  void connect(platform::fake::WebSocketPeer &peer) {
    const std::string prefix = "ws://127.0.0.1:" + std::to_string(securePort) + "/";
    const std::string &url = peer.request().url;
    auto *p = &peer;
    if (url == "ws://127.0.0.1:" + std::to_string(onboardingPort) + "/") {
      connectOnboarding(peer);
      return;
    }
    Session *s = open(
        url.starts_with(prefix) ? url.substr(prefix.size()) : "",
        [p](const Bytes &bytes) { p->sendBinary(bytes); }, [p] { p->drop(); },
        [p] { return p->ended(); });
    if (!s) {
      peer.refuse(404);
      return;
    }
    peer.onMessage = [this, s](platform::fake::WebSocketPeer &, const auto &message) {
      receive(*s, message.bytes);
    };
    peer.accept();
  }

public:
  // A secure session for the client key in a request path, over any transport; null when the
  // key is not approved (the upgrade is then refused with 404). Feed it with receive().
  Session *open(const std::string &clientKey, std::function<void(const Bytes &)> send,
                std::function<void()> drop, std::function<bool()> ended) {
    const auto clientPublic = unhex(clientKey);
    if (!running || !approvedKeys.contains(clientKey) || !clientPublic ||
        clientPublic->size() != crypto_kx_PUBLICKEYBYTES) {
      return nullptr;
    }
    std::array<std::uint8_t, 32> rx{}, tx{};
    if (crypto_kx_server_session_keys(rx.data(), tx.data(), publicKey.data(), secretKey.data(),
                                      clientPublic->data()) != 0) {
      return nullptr;
    }
    auto session = std::make_unique<Session>();
    session->send = std::move(send);
    session->drop = std::move(drop);
    session->ended = std::move(ended);
    session->stream = std::make_unique<FC2StreamPeer>(tx);
    sessions_.push_back(std::move(session));
    return sessions_.back().get();
  }

  // One message the client sent on a session.
  void receive(Session &s, const Bytes &bytes) {
    const auto plains = s.stream->open(bytes);
    if (!plains) {
      s.drop();
      return;
    }
    for (const Bytes &plain : *plains) {
      if (s.stage == 0) {
        s.clientNonce = plain;
        s.serverNonce = Bytes(32);
        randombytes_buf(s.serverNonce.data(), s.serverNonce.size());
        s.send(s.stream->seal(s.serverNonce));
        s.stage = 1;
      } else if (s.stage == 1) {
        if (plain != s.serverNonce) {
          s.drop();
          return;
        }
        s.send(s.stream->record(s.clientNonce));
        s.stage = 2;
        if (dropAfterHandshake) {
          s.drop();
          return;
        }
      } else {
        for (const Command &c : commands(plain)) {
          received.push_back(c);
          if (!stall) {
            s.send(s.stream->record(answer(c)));
          }
        }
      }
    }
  }

private:
  Bytes classID(const std::vector<std::uint16_t> &fields) const {
    Bytes out;
    putU16(out, static_cast<std::uint16_t>(fields.size()));
    for (const std::uint16_t f : fields) {
      putU16(out, f);
    }
    putU16(out, 1); // class version
    return out;
  }

  Bytes answer(const Command &c) {
    const auto failed = [&] { return response(c.handle, 1); };
    if (c.target == 4 && c.level == 3 && c.index == 1) {
      if (c.parameters.size() < 4) {
        return failed();
      }
      subscriptions.push_back(c.parameters);
      if (refusedSubscriptions.contains(readU32(c.parameters, 0))) {
        return response(c.handle, 2);
      }
      subscribed.insert(readU32(c.parameters, 0));
      return response(c.handle);
    }
    const auto it = objects.find(c.target);
    if (it == objects.end()) {
      return failed();
    }
    const Object &o = it->second;
    if (c.level == 3 && c.index == 5 && !o.members.empty()) {
      Bytes list;
      putU16(list, static_cast<std::uint16_t>(o.members.size()));
      for (const std::uint32_t member : o.members) {
        putU32(list, member);
        const auto m = objects.find(member);
        const Bytes id =
            classID(m == objects.end() ? std::vector<std::uint16_t>{1} : m->second.classID);
        list.insert(list.end(), id.begin(), id.end());
      }
      return response(c.handle, 0, list);
    }
    if (c.level == 1 && c.index == 1) {
      return response(c.handle, 0, classID(o.classID));
    }
    if (c.level == 1 && c.index == 5) {
      return response(c.handle, 0, ocaString(o.role));
    }
    if (c.level == 4 && c.index == 1 && o.value41) {
      return response(c.handle, 0, *o.value41);
    }
    if (c.level == 5 && c.index == 1 && o.value51) {
      return response(c.handle, 0, *o.value51);
    }
    return failed();
  }

  void connectOnboarding(platform::fake::WebSocketPeer &peer) {
    ++onboardingConnections;
    if (!running || !onboardingUp) {
      peer.refuse(503);
      return;
    }
    peer.onMessage = [this](platform::fake::WebSocketPeer &p, const auto &message) {
      for (const Command &c : commands(message.bytes)) {
        onboardingReceived.push_back(c);
        onboard(p, c);
      }
    };
    peer.accept();
  }

  void onboard(platform::fake::WebSocketPeer &peer, const Command &c) {
    if (stall) {
      return;
    }
    if (c.target == 100 && c.level == 3 && c.index == 5) {
      Bytes list;
      const std::vector<std::uint32_t> members = agentPresent
                                                     ? std::vector<std::uint32_t>{200, 400, 4096}
                                                     : std::vector<std::uint32_t>{200, 400};
      putU16(list, static_cast<std::uint16_t>(members.size()));
      for (const std::uint32_t member : members) {
        putU32(list, member);
        putU16(list, 1);
        putU16(list, 1);
        putU16(list, 1);
      }
      peer.sendBinary(response(c.handle, 0, list));
      return;
    }
    if (c.target != 4096 || !agentPresent || c.level != 3) {
      peer.sendBinary(response(c.handle, 5));
      return;
    }
    if (c.index == 3) {
      peer.sendBinary(response(c.handle, 0, ocaString(onboardingState)));
    } else if (c.index == 1) {
      if (c.parameters.size() != 86) {
        peer.sendBinary(response(c.handle, 4));
        return;
      }
      const Bytes key(c.parameters.begin() + 2, c.parameters.begin() + 34);
      Bytes opened(26 - crypto_box_MACBYTES);
      boxedText.reset();
      if (crypto_box_open_easy(opened.data(), c.parameters.data() + 60, 26,
                               c.parameters.data() + 36, key.data(), secretKey.data()) == 0) {
        boxedText = std::string(opened.begin(), opened.end());
      }
      heldRequest_ = HeldRequest{&peer, c.handle, hex(key)};
      if (pairingAnswer) {
        answerPairing(*pairingAnswer);
      }
    } else if (c.index == 2) {
      Bytes payload;
      if (c.parameters.size() >= 2) {
        const std::size_t length =
            std::min<std::size_t>(readU16(c.parameters, 0), c.parameters.size() - 2);
        payload.assign(c.parameters.begin() + 2,
                       c.parameters.begin() + 2 + static_cast<long>(length));
      }
      qrAnswers.push_back(payload);
      if (holdQRAnswers) {
        return;
      }
      const bool matched = payload == shownCode && codeKey;
      if (matched && !qrAnswerWord) {
        approvedKeys.insert(*codeKey);
      }
      peer.sendBinary(response(c.handle, 0,
                               ocaString(qrAnswerWord ? *qrAnswerWord
                                         : matched    ? "approved"
                                                      : "invalid")));
    } else {
      peer.sendBinary(response(c.handle, 8));
    }
  }

  struct HeldRequest {
    platform::fake::WebSocketPeer *peer;
    std::uint32_t handle;
    std::string key;
  };

  std::array<std::uint8_t, crypto_kx_SECRETKEYBYTES> secretKey{};
  std::vector<std::unique_ptr<Session>> sessions_;
  std::optional<HeldRequest> heldRequest_;
};

} // namespace dialgrove::testing
