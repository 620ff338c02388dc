#include "companion/FC2RemoteClient.h"

#include "companion/TessalumenDiag.h"
#include "core/FC2LevelTaper.h"
#include "core/Hex.h"
#include "core/OCP1Codec.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

namespace dialgrove {

bool FC2RemoteClient::diagValuesDumped = false;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t playbackLevelCC = 28;
constexpr std::uint8_t playbackMuteCC = 49;
constexpr std::uint8_t dimCC = 87;
constexpr std::uint8_t analogue1LevelCC = 20;
constexpr std::uint8_t analogue2LevelCC = 21;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A role made of digits read as a number; what does not fit counts as 0.
std::uint64_t roleNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The shortest text that reads back as the same float, as in -12.5.
std::string shortest(float value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("nan");
}

template <class Range>
std::string decimalList(const Range &values) {
  std::string out = "[";
  bool first = true;
  for (const auto value : values) {
    if (!first) {
      out += ", ";
    }
    first = false;
    out += std::to_string(value);
  }
  return out + "]";
}

std::string ccMap(const std::map<std::uint32_t, std::uint8_t> &map) {
  if (map.empty()) {
    return "[:]";
  }
  std::string out = "[";
  for (const auto &[ono, cc] : map) {
    if (out.size() > 1) {
      out += ", ";
    }
    out += std::to_string(ono) + ": " + std::to_string(cc);
  }
  return out + "]";
}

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
    logDiag("FC2 identity unavailable: " + stored.error());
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
      logDiag("FC2 identity could not be stored: " + written.error());
    }
    if (const auto saved = defaults_.setString(publicKeyKey, hex(identity->publicKey)); !saved) {
      logDiag("FC2 identity public key could not be stored: " + saved.error());
    }
  }
  clientPublicKey = identity->publicKey;
  identity_ = std::move(identity);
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
        logDiag("FC2 paired flag could not be cleared: " + saved.error());
      }
      // The detail first, so that whoever watches the status finds it already there.
      detail = std::string(revokedDetail);
      status = FC2SyncStatus::notPaired();
      co_return;
    }
    const std::string &text = opened.error().description();
    status = FC2SyncStatus::error("Secure connection failed: " + text);
    logDiag("FC2 secure connection failed: " + text);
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

  if (!co_await discoverObjects(oca)) {
    // A walk FC2 never answered would leave a session with nothing in it shown as synced.
    if (secureSession_ == socket) {
      logDiag("FC2 stopped answering: the object walk timed out, closing the session");
      dropSession(stoppedAnsweringText);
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

std::optional<std::vector<std::uint8_t>>
FC2RemoteClient::pairingRequest(std::span<const std::uint8_t> clientPublicKey,
                                std::span<const std::uint8_t> clientSecretKey,
                                std::span<const std::uint8_t> serverPublicKey) {
  static constexpr std::string_view text = "Tessalumen";
  if (clientPublicKey.size() != crypto_box_PUBLICKEYBYTES ||
      clientSecretKey.size() != crypto_box_SECRETKEYBYTES ||
      serverPublicKey.size() != crypto_box_PUBLICKEYBYTES) {
    return std::nullopt;
  }
  std::array<std::uint8_t, crypto_box_NONCEBYTES> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  std::array<std::uint8_t, crypto_box_MACBYTES + text.size()> box{};
  if (crypto_box_easy(box.data(), reinterpret_cast<const std::uint8_t *>(text.data()), text.size(),
                      nonce.data(), serverPublicKey.data(), clientSecretKey.data()) != 0) {
    return std::nullopt;
  }
  // Two OcaStrings of raw bytes: the key, then the nonce followed by the box.
  Bytes out;
  out.reserve(pairingRequestSize);
  OCP1::appendU16(static_cast<std::uint16_t>(clientPublicKey.size()), out);
  out.insert(out.end(), clientPublicKey.begin(), clientPublicKey.end());
  OCP1::appendU16(static_cast<std::uint16_t>(nonce.size() + box.size()), out);
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), box.begin(), box.end());
  return out;
}

runtime::Task<void> FC2RemoteClient::runPairing() {
  co_await ensureIdentity();
  const auto endpoint = co_await discovery_.locateAsync(background_, loop_);
  if (!endpoint) {
    status = FC2SyncStatus::focusriteNotRunning();
    co_return;
  }
  detail = std::nullopt;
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

  const FC2SyncStatus outcome = co_await onboard(socket, oca, *endpoint);
  socket->close();
  if (outcome.kind() != FC2SyncStatus::Kind::connecting) {
    logDiag("FC2 pairing ended: " + std::string(name(outcome.kind())) +
            (outcome.text().empty() ? "" : " " + outcome.text()));
    status = outcome;
    co_return;
  }
  if (const auto saved = defaults_.setBool(pairedKey, true); !saved) {
    logDiag("FC2 paired flag could not be stored: " + saved.error());
  }
  logDiag("FC2 pairing approved");
  status = FC2SyncStatus::connecting();
}

runtime::Task<FC2SyncStatus> FC2RemoteClient::onboard(std::shared_ptr<FC2PlainSocket> socket,
                                                      OCA oca, FC2Endpoint endpoint) {
  const auto failed = [](const std::string &text) {
    return FC2SyncStatus::error("Pairing failed: " + text);
  };
  if (const auto opened = co_await socket->open(); !opened) {
    co_return failed(opened.error().description());
  }
  const auto members = co_await oca->call(rootBlock, 3, 5);
  if (!members) {
    co_return failed(members.error().description());
  }
  const auto onos = OCP1::parseMemberList(*members);
  if (std::find(onos.begin(), onos.end(), authenticationAgent) == onos.end()) {
    co_return failed("Focusrite Control 2 did not expose its authentication agent.");
  }
  const auto state = co_await oca->call(authenticationAgent, 3, 3);
  if (!state) {
    co_return failed(state.error().description());
  }
  const std::string onboarding = OCP1::readString(*state).value_or("");
  if (onboarding == "ready") {
    auto request =
        pairingRequest(identity_->publicKey, identity_->secretKey, endpoint.serverPublicKey);
    if (!request) {
      co_return failed("Could not encrypt the pairing request.");
    }
    status = FC2SyncStatus(FC2SyncStatus::Kind::waitingForApproval);
    const auto answer = co_await oca->call(authenticationAgent, 3, 1, std::move(*request), 2,
                                           approvalTimeoutSeconds);
    if (!answer) {
      co_return failed(answer.error().description());
    }
    const std::string word = OCP1::readString(*answer).value_or("");
    if (word != "approved") {
      co_return FC2SyncStatus::denied("Pairing " + (word.empty() ? std::string("declined") : word) +
                                      " in Focusrite Control 2");
    }
  } else if (onboarding != "scanning") {
    co_return failed("Focusrite Control 2 onboarding is " + onboarding + ".");
  }

  status = FC2SyncStatus(FC2SyncStatus::Kind::scanningQR);
  std::string last;
  for (int attempt = 0; attempt < qrAttempts; ++attempt) {
    if (const auto payload = co_await qrReader_.readQRFromFocusriteWindows()) {
      const auto answer = co_await oca->call(authenticationAgent, 3, 2, OCP1::ocaString(*payload),
                                             1, qrAnswerTimeoutSeconds);
      if (!answer) {
        co_return failed(answer.error().description());
      }
      last = OCP1::readString(*answer).value_or("");
      if (last == "approved") {
        co_return FC2SyncStatus::connecting();
      }
    }
    co_await runtime::sleep(loop_, qrAttemptSeconds);
  }
  co_return FC2SyncStatus::error(qrReader_.lastError().value_or(qrErrorText));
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

std::vector<std::uint8_t> FC2RemoteClient::parseClassID(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) {
    return {};
  }
  const std::size_t count = static_cast<std::size_t>(bytes[0]) << 8 | bytes[1];
  if (count == 0 || bytes.size() < 2 + 2 * count) {
    return {};
  }
  std::vector<std::uint8_t> fields(count);
  for (std::size_t i = 0; i < count; ++i) {
    fields[i] = bytes[2 + 2 * i + 1];
  }
  return fields;
}

runtime::Task<bool> FC2RemoteClient::discoverObjects(OCA oca) {
  roles_.clear();
  parents_.clear();
  playbackGainObjects_.clear();
  playbackMuteObjects_.clear();
  dimObjects_.clear();
  analogueGainObjects_.clear();

  std::deque<std::uint32_t> queue{rootBlock};
  std::set<std::uint32_t> visited;
  std::vector<std::uint32_t> objects;
  while (!queue.empty()) {
    const std::uint32_t block = queue.front();
    queue.pop_front();
    if (!visited.insert(block).second) {
      continue;
    }
    const auto members = co_await oca->call(block, 3, 5);
    if (!members) {
      logDiag("FC2 GetMembers block=" + std::to_string(block) +
              " failed: " + members.error().description());
      if (block == rootBlock && members.error().kind() == FC2Error::Kind::timeout) {
        co_return false;
      }
      continue;
    }
    const auto onos = OCP1::parseMemberList(*members);
    logDiag("FC2 GetMembers block=" + std::to_string(block) + " raw=" + hex(*members) +
            " parsed=" + decimalList(onos));
    for (const std::uint32_t member : onos) {
      if (visited.contains(member)) {
        continue;
      }
      objects.push_back(member);
      parents_[member] = block;
      const auto classID = co_await oca->call(member, 1, 1);
      if (!classID) {
        continue;
      }
      const auto fields = parseClassID(*classID);
      if (fields.size() >= 3 && fields[0] == 1 && fields[1] == 1 && fields[2] == 3) {
        queue.push_back(member);
      }
    }
  }
  for (const std::uint32_t ono : objects) {
    const auto role = co_await oca->call(ono, 1, 5);
    roles_[ono] = role ? OCP1::readString(*role).value_or("") : "";
  }
  if (!diagValuesDumped) {
    diagValuesDumped = true;
    co_await dumpValues(oca, objects);
  }
  co_await classifyRoles(oca);
  co_return true;
}

runtime::Task<void> FC2RemoteClient::dumpValues(OCA oca, std::vector<std::uint32_t> objects) {
  static const std::set<std::string> dumped = {"Name", "CustomName", "Level",
                                               "Gain", "Type",       "Group"};
  static constexpr std::pair<std::uint16_t, std::uint16_t> getters[] = {{4, 1}, {5, 1}, {2, 1}};
  std::set<std::uint32_t> done;
  for (const std::uint32_t ono : objects) {
    const std::string role = roles_[ono];
    if (!dumped.contains(role) || !done.insert(ono).second) {
      continue;
    }
    std::string results;
    for (const auto &[level, index] : getters) {
      const auto value = co_await oca->call(ono, level, index);
      if (!value) {
        continue;
      }
      std::string result = std::to_string(level) + "." + std::to_string(index) + "=" + hex(*value);
      if (const auto text = OCP1::readString(*value)) {
        result += " str=" + *text;
      }
      if (const auto number = OCP1::readFloat32(*value, 0)) {
        result += " f=" + shortest(*number);
      }
      results += (results.empty() ? "" : " | ") + result;
    }
    logDiag("FC2 value " + std::to_string(ono) + " " + role + ": " + results);
  }
}

std::vector<std::string> FC2RemoteClient::rolePath(std::uint32_t ono) const {
  std::vector<std::string> path;
  if (ono == rootBlock) {
    return path;
  }
  const auto roleOf = [this](std::uint32_t o) {
    const auto it = roles_.find(o);
    return it == roles_.end() ? std::string() : it->second;
  };
  path.push_back(roleOf(ono));
  std::uint32_t current = ono;
  while (path.size() < 12) {
    const auto parent = parents_.find(current);
    if (parent == parents_.end() || parent->second == rootBlock) {
      break;
    }
    current = parent->second;
    path.insert(path.begin(), roleOf(current));
  }
  return path;
}

std::optional<std::uint32_t> FC2RemoteClient::sibling(std::uint32_t block,
                                                      const std::string &role) const {
  for (const auto &[child, parent] : parents_) {
    if (parent != block) {
      continue;
    }
    const auto it = roles_.find(child);
    if (it != roles_.end() && it->second == role) {
      return child;
    }
  }
  return std::nullopt;
}

runtime::Task<std::string> FC2RemoteClient::readStringObject(OCA oca,
                                                             std::optional<std::uint32_t> ono) {
  if (!ono) {
    co_return std::string();
  }
  const auto value = co_await oca->call(*ono, 5, 1);
  co_return value ? OCP1::readString(*value).value_or("") : std::string();
}

runtime::Task<void> FC2RemoteClient::classifyRoles(OCA oca) {
  // Step A: the mixes, and the primary one.
  struct Mix {
    std::uint32_t ono;
    std::string role;
    std::string name;
  };
  std::vector<Mix> mixes;
  for (const auto &[child, parent] : parents_) {
    const auto parentRole = roles_.find(parent);
    const auto childRole = roles_.find(child);
    if (parentRole == roles_.end() || parentRole->second != "Mixes" || childRole == roles_.end() ||
        !allDigits(childRole->second)) {
      continue;
    }
    mixes.push_back({child, childRole->second, {}});
  }
  for (Mix &mix : mixes) {
    mix.name = co_await readStringObject(oca, sibling(mix.ono, "Name"));
  }
  std::stable_sort(mixes.begin(), mixes.end(), [](const Mix &a, const Mix &b) {
    return roleNumber(a.role) < roleNumber(b.role);
  });
  std::optional<std::uint32_t> primary;
  for (const Mix &mix : mixes) {
    if (contains(lower(mix.name), "direct")) {
      primary = mix.ono;
      break;
    }
  }
  if (!primary && !mixes.empty()) {
    primary = mixes.front().ono;
  }
  std::string mixList;
  for (const Mix &mix : mixes) {
    mixList += (mixList.empty() ? "" : ", ") + std::to_string(mix.ono) + "=" + mix.role + " '" +
               mix.name + "'";
  }
  logDiag("FC2 mixes: " + mixList + " primary=" + (primary ? std::to_string(*primary) : "none"));

  // Step B: every object, by its role text, then by its place in the primary mix.
  const auto parentOf = [this](std::uint32_t o) -> std::optional<std::uint32_t> {
    const auto it = parents_.find(o);
    return it == parents_.end() ? std::nullopt : std::optional(it->second);
  };
  const auto roles = roles_;
  for (const auto &[ono, role] : roles) {
    const std::string r = lower(role);
    if (contains(r, "playback") || contains(r, "main out") || contains(r, "monitor")) {
      if (contains(r, "mute")) {
        playbackMuteObjects_.insert(ono);
      } else if (contains(r, "dim")) {
        dimObjects_.insert(ono);
      } else if (contains(r, "gain") || contains(r, "level")) {
        playbackGainObjects_.insert(ono);
      }
      continue;
    }
    if (contains(r, "dim")) {
      dimObjects_.insert(ono);
      continue;
    }
    if (!primary || (role != "Gain" && role != "Mute")) {
      continue;
    }
    const auto path = rolePath(ono);
    const auto parent = parentOf(ono);
    const auto grandparent = parent ? parentOf(*parent) : std::nullopt;
    const auto greatGrandparent = grandparent ? parentOf(*grandparent) : std::nullopt;
    if (path.size() <= 3 || path.front() != "Mixes" || greatGrandparent != primary) {
      continue;
    }
    const std::string name = lower(co_await readStringObject(oca, sibling(*parent, "Name")));
    if (role == "Gain") {
      if (name.starts_with("playback 1")) {
        playbackGainObjects_.insert(ono);
      } else if (name.starts_with("analogue 1")) {
        analogueGainObjects_[ono] = analogue1LevelCC;
      } else if (name.starts_with("analogue 2")) {
        analogueGainObjects_[ono] = analogue2LevelCC;
      }
    } else if (name.starts_with("playback 1")) {
      playbackMuteObjects_.insert(ono);
    }
  }

  // Step C.
  logDiag("FC2 classified playbackGain=" + decimalList(playbackGainObjects_) +
          " playbackMute=" + decimalList(playbackMuteObjects_) +
          " dim=" + decimalList(dimObjects_) + " analogue=" + ccMap(analogueGainObjects_));
}

runtime::Task<void> FC2RemoteClient::subscribeAndFetch(OCA oca) {
  std::set<std::uint32_t> chosen;
  chosen.insert(playbackGainObjects_.begin(), playbackGainObjects_.end());
  chosen.insert(playbackMuteObjects_.begin(), playbackMuteObjects_.end());
  chosen.insert(dimObjects_.begin(), dimObjects_.end());
  for (const auto &entry : analogueGainObjects_) {
    chosen.insert(entry.first);
  }
  for (const std::uint32_t ono : chosen) {
    const auto added =
        co_await oca->call(subscriptionManager, 3, 1, subscriptionParameters(ono), 5);
    if (added) {
      logDiag("FC2 subscribed ono=" + std::to_string(ono));
    } else {
      logDiag("FC2 subscribe ono=" + std::to_string(ono) +
              " failed: " + added.error().description());
    }
  }

  // Copies: a notification arriving meanwhile may not change the sets, but a new walk could.
  const auto gains = playbackGainObjects_;
  const auto mutes = playbackMuteObjects_;
  const auto dims = dimObjects_;
  const auto analogues = analogueGainObjects_;
  for (const std::uint32_t ono : gains) {
    const auto value = co_await oca->call(ono, 4, 1);
    if (value) {
      if (const auto gain = OCP1::readFloat32(*value, 0)) {
        emit(playbackLevelCC, FC2LevelTaper::mixerCC(*gain));
      }
    }
  }
  for (const std::uint32_t ono : mutes) {
    const auto value = co_await oca->call(ono, 4, 1);
    if (value && !value->empty()) {
      emit(playbackMuteCC, FC2LevelTaper::toggleCC((*value)[0] == 1));
    }
  }
  for (const std::uint32_t ono : dims) {
    const auto value = co_await oca->call(ono, 5, 1);
    if (value && !value->empty()) {
      emit(dimCC, FC2LevelTaper::toggleCC((*value)[0] != 0));
    }
  }
  for (const auto &[ono, cc] : analogues) {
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
    const auto role = roles_.find(n->emitter);
    logDiag("FC2 notification emitter=" + std::to_string(n->emitter) + " role=" +
            (role == roles_.end() || role->second.empty() ? std::string("?") : role->second) +
            " params=" + decimalList(parameters));
    if (playbackGainObjects_.contains(n->emitter)) {
      if (const auto gain = OCP1::readFloat32(value, 0)) {
        emit(playbackLevelCC, FC2LevelTaper::mixerCC(*gain));
      }
    } else if (playbackMuteObjects_.contains(n->emitter)) {
      emit(playbackMuteCC, FC2LevelTaper::toggleCC(value[0] == 1));
    } else if (dimObjects_.contains(n->emitter)) {
      emit(dimCC, FC2LevelTaper::toggleCC(value[0] != 0));
    } else if (const auto analogue = analogueGainObjects_.find(n->emitter);
               analogue != analogueGainObjects_.end()) {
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
  for (const std::uint32_t ono : playbackGainObjects_) {
    targets.push_back({ono, playbackLevelCC, "playback gain"});
  }
  for (const std::uint32_t ono : playbackMuteObjects_) {
    targets.push_back({ono, playbackMuteCC, "playback mute"});
  }
  for (const auto &[ono, cc] : analogueGainObjects_) {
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
