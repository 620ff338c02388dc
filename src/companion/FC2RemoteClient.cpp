#include "companion/FC2RemoteClient.h"

#include "companion/FC2LogText.h"
#include "companion/FC2Onboarding.h"
#include "companion/FC2PlainSocket.h"
#include "companion/TessalumenDiag.h"
#include "core/BLEMIDIHostEncoder.h"
#include "core/FC2LevelTaper.h"
#include "core/Hex.h"
#include "core/OCP1Codec.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

namespace dialgrove {

namespace {

using Bytes = std::vector<std::uint8_t>;
using BLEMIDIHostEncoder::dimCC;
using BLEMIDIHostEncoder::playbackLevelCC;
using BLEMIDIHostEncoder::playbackMuteCC;
using FC2LogText::decimalList;
using FC2LogText::shortest;

Bytes subscriptionParameters(std::uint32_t emitter) {
  Bytes out;
  OCP1::appendU32(emitter, out);
  OCP1::appendU16(1, out); // event 1.1, property changed
  OCP1::appendU16(1, out);
  OCP1::appendU32(FC2RemoteClient::subscriber, out);
  OCP1::appendU16(1, out); // subscriber method 1.1
  OCP1::appendU16(1, out);
  OCP1::appendU16(0, out); // no context
  out.push_back(1);        // reliable delivery
  OCP1::appendU16(0, out); // no destination information
  return out;
}

void logDiag(const std::string &line) {
  TessalumenDiag::log(line);
}

void logDiagError(const std::string &line) {
  TessalumenDiag::error(line);
}

} // namespace

FC2RemoteClient::Identity::~Identity() {
  sodium_memzero(secretKey.data(), secretKey.size());
}

FC2RemoteClient::FC2RemoteClient(runtime::Loop &loop, platform::WebSocketConnector &sockets,
                                 FC2Discovery discovery, runtime::BackgroundRunner &background,
                                 platform::SecretStore &secrets, platform::UserDefaults &defaults,
                                 platform::SystemLog &systemLog, FC2QRReader &qrReader)
    : loop_(loop), sockets_(sockets), discovery_(std::move(discovery)), background_(background),
      secrets_(secrets), defaults_(defaults), systemLog_(systemLog), qrReader_(qrReader) {
  if (sodium_init() < 0) {
    throw std::runtime_error("libsodium could not be initialised");
  }
  identityLoad_.emplace(loop_);
  tasks_.spawn(loadOrCreateIdentity());
}

FC2RemoteClient::~FC2RemoteClient() {
  lifetime_.expire();
}

bool FC2RemoteClient::paired() const {
  return defaults_.boolValue(pairedKey).value_or(false);
}

void FC2RemoteClient::start() {
  if (started_) {
    return;
  }
  started_ = true;
  status = paired() ? FC2SyncStatus::connecting() : FC2SyncStatus::notPaired();
  tasks_.spawn(run());
}

runtime::Task<void> FC2RemoteClient::run() {
  const auto token = tasks_.token();
  for (;;) {
    co_await ensureIdentity();
    if (pairingInProgress_) {
      // The pairing run owns the status and connects by itself when it succeeds.
    } else if (paired()) {
      if (!secureSession_ && identity_) {
        co_await connectSecure();
      }
    } else {
      const auto kind = status->kind();
      if (kind == FC2SyncStatus::Kind::focusriteNotRunning ||
          kind == FC2SyncStatus::Kind::notPaired) {
        const auto found = co_await discovery_.locateAsync(background_, loop_);
        // The status may have moved on meanwhile (a pairing run began); only these two flip.
        const auto now = status->kind();
        if (pairingInProgress_) {
          // The run owns the status now.
        } else if (found && now == FC2SyncStatus::Kind::focusriteNotRunning) {
          status = FC2SyncStatus::notPaired();
        } else if (!found && now == FC2SyncStatus::Kind::notPaired) {
          status = FC2SyncStatus::focusriteNotRunning();
        }
      }
    }
    if (!co_await runtime::sleep(loop_, reconnectSeconds, token)) {
      co_return;
    }
  }
}

runtime::Task<void> FC2RemoteClient::ensureIdentity() {
  if (identity_) {
    co_return;
  }
  if (!identityLoad_) {
    identityLoad_.emplace(loop_);
    tasks_.spawn(loadOrCreateIdentity());
  }
  if (identityLoad_) {
    const auto load = *identityLoad_;
    co_await load;
  }
}

runtime::Task<void> FC2RemoteClient::loadOrCreateIdentity() {
  // The secret store may block for seconds (a keyring prompt): off the loop thread. The user
  // defaults are read and written here, on the loop thread, like everywhere else.
  const auto publicText = defaults_.stringValue(publicKeyKey);
  auto read = [&secrets = secrets_] {
    return secrets.read(FC2RemoteClient::secretService, FC2RemoteClient::secretAccount);
  };
  auto stored = co_await runtime::inBackground(background_, loop_, std::move(read));

  const auto finish = [this] {
    if (identityLoad_) {
      auto load = std::move(*identityLoad_);
      identityLoad_.reset();
      load.complete();
    }
  };
  if (!stored) {
    // A locked or failing store must not lead to a new key replacing the stored one.
    logDiagError("FC2 identity unavailable: " + stored.error());
    if (paired()) {
      status = FC2SyncStatus::error("Could not read the Focusrite Control 2 client key: " +
                                    stored.error());
    }
    finish();
    co_return;
  }
  std::optional<Bytes> secret = std::move(*stored);
  if (!secret) {
    if (const auto fallback = defaults_.stringValue(privateKeyFallbackKey)) {
      secret = unhex(*fallback);
    }
  }
  const auto publicKey = publicText ? unhex(*publicText) : std::nullopt;
  auto identity = std::make_unique<Identity>();
  if (secret && secret->size() == 32 && publicKey && publicKey->size() == 32) {
    std::copy(publicKey->begin(), publicKey->end(), identity->publicKey.begin());
    std::copy(secret->begin(), secret->end(), identity->secretKey.begin());
    sodium_memzero(secret->data(), secret->size());
  } else {
    if (secret) {
      sodium_memzero(secret->data(), secret->size());
    }
    crypto_box_keypair(identity->publicKey.data(), identity->secretKey.data());
    auto write = [&secrets = secrets_, key = identity->secretKey]() mutable {
      auto result =
          secrets.write(FC2RemoteClient::secretService, FC2RemoteClient::secretAccount, key);
      sodium_memzero(key.data(), key.size());
      return result;
    };
    const auto written = co_await runtime::inBackground(background_, loop_, std::move(write));
    if (!written) {
      logDiagError("FC2 identity could not be stored: " + written.error());
    }
    if (const auto saved = defaults_.setString(publicKeyKey, hex(identity->publicKey)); !saved) {
      logDiagError("FC2 identity public key could not be stored: " + saved.error());
    }
  }
  clientPublicKey = identity->publicKey;
  identity_ = std::move(identity);
  // A key that could not go to the credential store (no keyring, or a locked one) is still
  // kept; the user is told where, and why, in the detail and the log.
  auto where = [&secrets = secrets_] {
    return secrets.fallbackNote(FC2RemoteClient::secretService, FC2RemoteClient::secretAccount);
  };
  if (const auto note = co_await runtime::inBackground(background_, loop_, std::move(where))) {
    keyNote_ = "The Focusrite Control 2 client key is in " + *note + ".";
    TessalumenDiag::warning("FC2 identity kept in " + *note);
    if (!detail.get()) {
      detail = keyNote_;
    }
  }
  finish();
}

runtime::Task<void> FC2RemoteClient::connectSecure() {
  // The reconnect loop and a pairing that has just succeeded may both ask; one session at a time.
  if (connectInFlight_) {
    co_return;
  }
  connectInFlight_ = true;
  co_await connectOnce();
  connectInFlight_ = false;
}

runtime::Task<void> FC2RemoteClient::connectOnce() {
  const auto endpoint = co_await discovery_.locateAsync(background_, loop_);
  if (!endpoint) {
    status = FC2SyncStatus::focusriteNotRunning();
    co_return;
  }
  status = FC2SyncStatus::connecting();

  FC2SecureSocket::Key rx{};
  FC2SecureSocket::Key tx{};
  if (endpoint->serverPublicKey.size() != crypto_kx_PUBLICKEYBYTES ||
      crypto_kx_client_session_keys(rx.data(), tx.data(), identity_->publicKey.data(),
                                    identity_->secretKey.data(),
                                    endpoint->serverPublicKey.data()) != 0) {
    status = FC2SyncStatus::error("Key exchange failed");
    co_return;
  }
  sodium_memzero(tx.data(), tx.size());
  const std::string url =
      "ws://127.0.0.1:" + std::to_string(endpoint->securePort) + "/" + hex(identity_->publicKey);
  auto socket = std::make_shared<FC2SecureSocket>(loop_, sockets_, systemLog_, url, rx);
  sodium_memzero(rx.data(), rx.size());

  auto opened = co_await socket->openAndHandshake();
  if (opened && socket->closed()) {
    // The server hung up right after confirming, before this task resumed.
    opened = Unexpected(FC2Error::closed());
  }
  if (!opened) {
    socket->close();
    if (opened.error().kind() == FC2Error::Kind::notRecognized) {
      if (const auto saved = defaults_.setBool(pairedKey, false); !saved) {
        logDiagError("FC2 paired flag could not be cleared: " + saved.error());
      }
      // The detail first, so that whoever watches the status finds it already there.
      detail = std::string(revokedDetail);
      status = FC2SyncStatus::notPaired();
      co_return;
    }
    const std::string &text = opened.error().description();
    status = FC2SyncStatus::error("Secure connection failed: " + text);
    logDiagError("FC2 secure connection failed: " + text);
    co_return;
  }

  std::weak_ptr<FC2SecureSocket> weakSocket = socket;
  auto oca = OCAController::create(loop_, [weakSocket](std::span<const std::uint8_t> message) {
    if (const auto s = weakSocket.lock()) {
      s->sendPlain(message);
    }
  });
  std::weak_ptr<OCAController> weakOCA = oca;
  socket->onPlain = lifetime_.guard([this, weakOCA](std::span<const std::uint8_t> bytes) {
    if (const auto controller = weakOCA.lock()) {
      controller->receive(bytes);
    }
    handleIncoming(bytes);
  });
  const FC2SecureSocket *which = socket.get();
  socket->onClose = lifetime_.guard([this, which] { sessionClosed(which); });
  secureSession_ = socket;
  oca_ = oca;
  lastPolled_.clear();
  currentValues_.clear();
  timedOutPolls_ = 0;

  switch (co_await discoverObjects(oca)) {
  case FC2ObjectTree::Outcome::walked:
    break;
  case FC2ObjectTree::Outcome::notAnswered:
    // A walk FC2 never answered would leave a session with nothing in it shown as synced.
    if (secureSession_ == socket) {
      logDiag("FC2 stopped answering: the object walk timed out, closing the session");
      dropSession(stoppedAnsweringText);
    }
    co_return;
  case FC2ObjectTree::Outcome::tooLarge:
    if (secureSession_ == socket) {
      dropSession(tooManyObjectsText);
    }
    co_return;
  }
  co_await subscribeAndFetch(oca);
  if (secureSession_ != socket || socket->closed()) {
    // The connection went while the objects were read; the next pass connects again.
    co_return;
  }
  status = FC2SyncStatus::synced();
  logDiag("FC2 status synced");
}

void FC2RemoteClient::pair() {
  if (pairingInProgress_) {
    return;
  }
  pairingInProgress_ = true;
  tasks_.spawn(pairAndConnect());
}

runtime::Task<void> FC2RemoteClient::pairAndConnect() {
  co_await runPairing();
  pairingInProgress_ = false;
  if (secureSession_ && !connectInFlight_) {
    // Pair was pressed while a session was up: that session is what the link status tells.
    status = FC2SyncStatus::synced();
  } else if (paired() && !secureSession_ && identity_) {
    co_await connectSecure();
  }
}

runtime::Task<void> FC2RemoteClient::runPairing() {
  co_await ensureIdentity();
  const auto endpoint = co_await discovery_.locateAsync(background_, loop_);
  if (!endpoint) {
    status = FC2SyncStatus::focusriteNotRunning();
    co_return;
  }
  // Where the key is kept stays said: it is still so.
  detail = keyNote_;
  status = FC2SyncStatus(FC2SyncStatus::Kind::requestingApproval);
  if (!identity_) {
    // A locked or failing secret store: pairing a fresh key now would lose the stored one.
    status = FC2SyncStatus::error("Pairing failed: Could not read the Focusrite Control 2 "
                                  "client key.");
    co_return;
  }

  auto socket = std::make_shared<FC2PlainSocket>(
      loop_, sockets_, "ws://127.0.0.1:" + std::to_string(endpoint->onboardingPort) + "/");
  std::weak_ptr<FC2PlainSocket> weakSocket = socket;
  auto oca = OCAController::create(loop_, [weakSocket](std::span<const std::uint8_t> message) {
    if (const auto s = weakSocket.lock()) {
      s->send(message);
    }
  });
  std::weak_ptr<OCAController> weakOCA = oca;
  socket->onMessage = [weakOCA](std::span<const std::uint8_t> bytes) {
    if (const auto controller = weakOCA.lock()) {
      controller->receive(bytes);
    }
  };
  socket->onClose = [weakOCA] {
    if (const auto controller = weakOCA.lock()) {
      controller->failAll();
    }
  };

  // The request is made here, where the secret key is; the exchange lives in this client's tasks.
  FC2Onboarding::RequestMaker makeRequest = [this](std::span<const std::uint8_t> serverKey) {
    return FC2Onboarding::pairingRequest(identity_->publicKey, identity_->secretKey, serverKey);
  };
  FC2Onboarding::StageReport report = [this](const FC2SyncStatus &stage) { status = stage; };
  const FC2SyncStatus outcome = co_await FC2Onboarding::run(
      loop_, socket, oca, *endpoint, std::move(makeRequest), qrReader_, std::move(report));
  socket->close();
  if (outcome.kind() != FC2SyncStatus::Kind::connecting) {
    logDiagError("FC2 pairing ended: " + std::string(name(outcome.kind())) +
                 (outcome.text().empty() ? "" : " " + outcome.text()));
    status = outcome;
    co_return;
  }
  if (const auto saved = defaults_.setBool(pairedKey, true); !saved) {
    logDiagError("FC2 paired flag could not be stored: " + saved.error());
  }
  logDiag("FC2 pairing approved");
  status = FC2SyncStatus::connecting();
}

void FC2RemoteClient::sessionClosed(const FC2SecureSocket *socket) {
  if (!secureSession_ || secureSession_.get() != socket) {
    return; // an older socket, already replaced
  }
  // The socket stays alive until its own callback has returned.
  loop_.post([keep = secureSession_] {});
  secureSession_.reset();
  currentValues_.clear();
  if (auto oca = std::move(oca_)) {
    // Nothing can answer any more: end the calls now instead of after their time-outs.
    oca->failAll();
  }
  if (paired()) {
    status = FC2SyncStatus::connecting();
  }
}

runtime::Task<FC2ObjectTree::Outcome> FC2RemoteClient::discoverObjects(OCA oca) {
  tree_ = {};
  controls_ = {};
  auto walked = co_await FC2ObjectTree::walk(oca);
  tree_ = std::move(walked.tree);
  if (walked.outcome != FC2ObjectTree::Outcome::walked) {
    co_return walked.outcome;
  }
  if (!valuesDumped_) {
    valuesDumped_ = true;
    co_await FC2ObjectTree::dumpValues(oca, tree_);
  }
  controls_ = co_await FC2RoleClassifier::classify(oca, tree_);
  co_return FC2ObjectTree::Outcome::walked;
}

runtime::Task<void> FC2RemoteClient::subscribeAndFetch(OCA oca) {
  // A copy: a notification arriving meanwhile may not change the sets, but a new walk could.
  const FC2ControlObjects controls = controls_;
  for (const std::uint32_t ono : controls.all()) {
    const auto added =
        co_await oca->call(subscriptionManager, 3, 1, subscriptionParameters(ono), 5);
    if (added) {
      logDiag("FC2 subscribed ono=" + std::to_string(ono));
    } else {
      logDiagError("FC2 subscribe ono=" + std::to_string(ono) +
                   " failed: " + added.error().description());
    }
  }

  for (const std::uint32_t ono : controls.playbackGain) {
    const auto value = co_await oca->call(ono, 4, 1);
    if (value) {
      if (const auto gain = OCP1::readFloat32(*value, 0)) {
        emit(playbackLevelCC, FC2LevelTaper::mixerCC(*gain));
      }
    }
  }
  for (const std::uint32_t ono : controls.playbackMute) {
    const auto value = co_await oca->call(ono, 4, 1);
    if (value && !value->empty()) {
      emit(playbackMuteCC, FC2LevelTaper::toggleCC((*value)[0] == 1));
    }
  }
  for (const std::uint32_t ono : controls.dim) {
    const auto value = co_await oca->call(ono, 5, 1);
    if (value && !value->empty()) {
      emit(dimCC, FC2LevelTaper::toggleCC((*value)[0] != 0));
    }
  }
  for (const auto &[ono, cc] : controls.analogueGain) {
    const auto value = co_await oca->call(ono, 4, 1);
    if (value) {
      if (const auto gain = OCP1::readFloat32(*value, 0)) {
        emit(cc, FC2LevelTaper::mixerCC(*gain));
      }
    }
  }
}

void FC2RemoteClient::handleIncoming(std::span<const std::uint8_t> bytes) {
  for (const OCP1::PDU &pdu : OCP1::decode(bytes)) {
    const auto *n = std::get_if<OCP1::Notification>(&pdu);
    if (!n || n->eventLevel != 1 || n->eventIndex != 1 || n->parameters.size() <= 5) {
      continue;
    }
    const std::span<const std::uint8_t> parameters(n->parameters.data(), n->parameters.size());
    const auto value = parameters.subspan(4); // after the property id
    const std::string role = tree_.roleOf(n->emitter);
    logDiag("FC2 notification emitter=" + std::to_string(n->emitter) + " role=" +
            (role.empty() ? std::string("?") : role) + " params=" + decimalList(parameters));
    if (controls_.playbackGain.contains(n->emitter)) {
      if (const auto gain = OCP1::readFloat32(value, 0)) {
        emit(playbackLevelCC, FC2LevelTaper::mixerCC(*gain));
      }
    } else if (controls_.playbackMute.contains(n->emitter)) {
      emit(playbackMuteCC, FC2LevelTaper::toggleCC(value[0] == 1));
    } else if (controls_.dim.contains(n->emitter)) {
      emit(dimCC, FC2LevelTaper::toggleCC(value[0] != 0));
    } else if (const auto analogue = controls_.analogueGain.find(n->emitter);
               analogue != controls_.analogueGain.end()) {
      if (const auto gain = OCP1::readFloat32(value, 0)) {
        emit(analogue->second, FC2LevelTaper::mixerCC(*gain));
      }
    }
  }
}

void FC2RemoteClient::pollState(std::function<void()> done) {
  if (status->kind() != FC2SyncStatus::Kind::synced || !oca_ || pollInFlight_) {
    if (done) {
      loop_.post(lifetime_.guard([done = std::move(done)] { done(); }));
    }
    return;
  }
  pollInFlight_ = true;
  tasks_.spawn(poll(std::move(done)));
}

runtime::Task<void> FC2RemoteClient::poll(std::function<void()> done) {
  using Outcome = PolledValue::Outcome;
  struct Target {
    std::uint32_t ono;
    std::uint8_t cc;
    const char *what;
  };
  const OCA oca = oca_;
  std::vector<Target> targets;
  for (const std::uint32_t ono : controls_.playbackGain) {
    targets.push_back({ono, playbackLevelCC, "playback gain"});
  }
  for (const std::uint32_t ono : controls_.playbackMute) {
    targets.push_back({ono, playbackMuteCC, "playback mute"});
  }
  for (const auto &[ono, cc] : controls_.analogueGain) {
    targets.push_back({ono, cc, "analogue gain"});
  }
  bool timedOut = false;
  for (const Target &target : targets) {
    const PolledValue read = co_await changedValue(oca, target.ono);
    if (read.outcome == Outcome::timedOut) {
      // FC2 did not answer: the remaining reads would each wait as long again.
      timedOut = true;
      break;
    }
    if (read.outcome != Outcome::changed) {
      continue;
    }
    const std::string prefix =
        "FC2 poll " + std::string(target.what) + " ono=" + std::to_string(target.ono);
    if (target.cc == playbackMuteCC) {
      if (!read.value.empty()) {
        logDiag(prefix + " =" + std::to_string(read.value[0]));
        emit(playbackMuteCC, FC2LevelTaper::toggleCC(read.value[0] == 1));
      }
    } else if (const auto gain = OCP1::readFloat32(read.value, 0)) {
      logDiag(prefix + " dB=" + shortest(*gain));
      emit(target.cc, FC2LevelTaper::mixerCC(*gain));
    }
  }
  pollInFlight_ = false;
  if (oca && oca == oca_) {
    timedOutPolls_ = timedOut ? timedOutPolls_ + 1 : 0;
    if (timedOutPolls_ >= maxTimedOutPolls) {
      logDiag("FC2 stopped answering: " + std::to_string(timedOutPolls_) +
              " polls in a row timed out, closing the session");
      dropSession(stoppedAnsweringText);
    }
  }
  if (done) {
    done();
  }
}

runtime::Task<FC2RemoteClient::PolledValue> FC2RemoteClient::changedValue(OCA oca,
                                                                          std::uint32_t ono) {
  using Outcome = PolledValue::Outcome;
  // GetGain/GetState are method 4.1 on every object polled; a failed read or an unchanged value
  // gives nothing to emit.
  auto value = co_await oca->call(ono, 4, 1);
  if (!value) {
    co_return PolledValue{
        value.error().kind() == FC2Error::Kind::timeout ? Outcome::timedOut : Outcome::failed, {}};
  }
  const auto last = lastPolled_.find(ono);
  if (last != lastPolled_.end() && last->second == *value) {
    co_return PolledValue{Outcome::unchanged, {}};
  }
  lastPolled_[ono] = *value;
  co_return PolledValue{Outcome::changed, std::move(*value)};
}

void FC2RemoteClient::dropSession(const std::string &text) {
  auto socket = std::move(secureSession_);
  secureSession_.reset();
  currentValues_.clear();
  if (auto oca = std::move(oca_)) {
    oca->failAll();
  }
  oca_.reset();
  if (socket) {
    // Its close event finds another session, or none, and changes nothing.
    socket->close();
  }
  status = FC2SyncStatus::error(text);
}

void FC2RemoteClient::emit(std::uint8_t cc, std::uint8_t value) {
  logDiag("FC2 emit CC " + std::to_string(cc) + " = " + std::to_string(value));
  if (cc == playbackLevelCC) {
    lastPlaybackCC = value;
  }
  currentValues_[cc] = value;
  if (auto handler = onUpdate) {
    handler(FC2StateUpdate{cc, value});
  }
}

} // namespace dialgrove
