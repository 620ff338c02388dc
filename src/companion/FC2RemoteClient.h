#pragma once
// The one long-lived client of Focusrite Control 2's remote server. It owns the client's key
// pair, keeps a secure session open whenever this computer is paired with FC2 (reconnecting
// every 3 seconds, with fresh discovery, after any failure or drop), walks FC2's object tree
// after each connection to find the playback level and mute, dim and the gains of analogue
// inputs 1 and 2, subscribes to their changes, and turns every value read into an
// FC2StateUpdate for the knob. It never changes anything in FC2.
//
// Loop thread only. State is published (`status`, `lastPlaybackCC`, `detail`,
// `clientPublicKey`); failures end as a status, a detail text and a diagnostic log line, never
// as an exception. Discovery and secret-store calls run on the background runner. Every value
// emitted goes to `onUpdate` (set by its owner, who guards it if it can go first).
//
// Pairing (`pair`) runs once at a time over FC2's plain onboarding socket: the agent 4096, the
// request boxed for FC2 that its user approves (up to 180 s), then the QR code FC2 shows, read
// from its windows by the FC2QRReader (40 attempts 0.75 s apart) and sent back; FC2's
// "approved" sets the paired flag and the secure session follows at once. Every outcome is a
// status: `denied` or `error` with the text to show. The reconnect loop waits meanwhile.

#include "companion/FC2Discovery.h"
#include "companion/FC2ObjectTree.h"
#include "companion/FC2QRReader.h"
#include "companion/FC2RoleClassifier.h"
#include "companion/FC2SecureSocket.h"
#include "companion/OCAController.h"
#include "core/FC2Endpoint.h"
#include "core/FC2StateUpdate.h"
#include "core/FC2SyncStatus.h"
#include "platform/SecretStore.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "platform/WebSocket.h"
#include "runtime/BackgroundRunner.h"
#include "runtime/Lifetime.h"
#include "runtime/Loop.h"
#include "runtime/Published.h"
#include "runtime/Signal.h"
#include "runtime/Task.h"
#include "runtime/Waiter.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace dialgrove {

class FC2RemoteClient {
public:
  using PublicKey = std::array<std::uint8_t, 32>;

  static constexpr const char *pairedKey = "com.halvorsine.tessalumen.fc2.paired";
  static constexpr const char *publicKeyKey = "com.halvorsine.tessalumen.fc2.identity.public";
  // Read only when the secret store holds no key; never written.
  static constexpr const char *privateKeyFallbackKey =
      "com.halvorsine.tessalumen.fc2.identity.private";
  static constexpr const char *secretService = "com.halvorsine.tessalumen.fc2";
  static constexpr const char *secretAccount = "client-secret-key";

  static constexpr double reconnectSeconds = 3.0;
  static constexpr double callTimeoutSeconds = 5.0;
  static constexpr std::uint32_t rootBlock = FC2ObjectTree::rootBlock;
  static constexpr std::uint32_t subscriptionManager = 4;
  static constexpr std::uint32_t subscriber = 1055;
  static constexpr const char *revokedDetail =
      "Focusrite Control 2 no longer recognizes Zerin TX. Pair again.";
  // A session whose polls time out this many times in a row is dropped as a failed connection:
  // FC2 is hung (stopped, or stuck), and the values shown would otherwise pass for current.
  static constexpr int maxTimedOutPolls = 3;
  static constexpr const char *stoppedAnsweringText = "Focusrite Control 2 stopped answering.";
  static constexpr const char *tooManyObjectsText =
      "Focusrite Control 2 lists more objects than Zerin TX can follow.";

  FC2RemoteClient(runtime::Loop &loop, platform::WebSocketConnector &sockets,
                  FC2Discovery discovery, runtime::BackgroundRunner &background,
                  platform::SecretStore &secrets, platform::UserDefaults &defaults,
                  platform::SystemLog &systemLog, FC2QRReader &qrReader);
  ~FC2RemoteClient();
  FC2RemoteClient(const FC2RemoteClient &) = delete;
  FC2RemoteClient &operator=(const FC2RemoteClient &) = delete;

  runtime::Signal<> changed;
  runtime::Published<FC2SyncStatus> status{changed, FC2SyncStatus::notPaired()};
  // The last value emitted for the playback level (CC 28).
  runtime::Published<std::optional<std::uint8_t>> lastPlaybackCC{changed, std::nullopt};
  // A second line for the user (why pairing is needed again).
  runtime::Published<std::optional<std::string>> detail{changed, std::nullopt};
  // Set once the identity is loaded or made; absent while the secret store cannot be read.
  runtime::Published<std::optional<PublicKey>> clientPublicKey{changed, std::nullopt};

  // Receives every emitted update.
  std::function<void(const FC2StateUpdate &)> onUpdate;

  // Runs once: status from the paired flag, then the reconnect loop. Later calls do nothing.
  void start();

  // Starts a pairing run unless one is running; its progress and outcome are `status`. Once
  // FC2 has approved, the secure session is connected at once.
  void pair();
  bool pairingInProgress() const noexcept { return pairingInProgress_; }

  // Reads the polled values (playback gains and mutes, analogue gains) and emits what changed
  // since the previous poll. Does nothing unless synced and no poll is running; `done` is
  // called when the poll has finished (not if the client goes first). A call that times out ends
  // the poll; after `maxTimedOutPolls` such polls in a row the session is closed and `status`
  // becomes an error with `stoppedAnsweringText`, and the reconnect loop takes over.
  void pollState(std::function<void()> done = nullptr);

  bool paired() const;

  // The last value emitted for each control (CC number → value) on the current session; empty
  // while there is none. What the knob should show, for a knob that was away.
  const std::map<std::uint8_t, std::uint8_t> &currentValues() const noexcept {
    return currentValues_;
  }

  // What the last object walk found, for diagnostics and tests.
  const std::map<std::uint32_t, std::string> &roles() const noexcept { return tree_.roles; }
  const std::set<std::uint32_t> &playbackGainObjects() const noexcept {
    return controls_.playbackGain;
  }
  const std::set<std::uint32_t> &playbackMuteObjects() const noexcept {
    return controls_.playbackMute;
  }
  const std::set<std::uint32_t> &dimObjects() const noexcept { return controls_.dim; }
  const std::map<std::uint32_t, std::uint8_t> &analogueGainObjects() const noexcept {
    return controls_.analogueGain;
  }

  // After its first walk the client dumps a few objects' values into the diagnostic log, once
  // (one client per process: once per process). True here skips it, as tests mostly want.
  void setValuesDumped(bool dumped) noexcept { valuesDumped_ = dumped; }

private:
  struct Identity {
    PublicKey publicKey{};
    std::array<std::uint8_t, 32> secretKey{};
    ~Identity();
  };
  using OCA = std::shared_ptr<OCAController>;

  runtime::Task<void> run();
  runtime::Task<void> ensureIdentity();
  runtime::Task<void> loadOrCreateIdentity();
  runtime::Task<void> connectSecure();
  runtime::Task<void> connectOnce();
  runtime::Task<void> pairAndConnect();
  runtime::Task<void> runPairing();
  void sessionClosed(const FC2SecureSocket *socket);

  // The walk, the one value dump and the classification; the walk's outcome.
  runtime::Task<FC2ObjectTree::Outcome> discoverObjects(OCA oca);

  runtime::Task<void> subscribeAndFetch(OCA oca);
  void handleIncoming(std::span<const std::uint8_t> bytes);
  runtime::Task<void> poll(std::function<void()> done);
  // One polled read: the value when it differs from the last poll's, or why there is none.
  struct PolledValue {
    enum class Outcome { changed, unchanged, failed, timedOut };
    Outcome outcome = Outcome::failed;
    std::vector<std::uint8_t> value;
  };
  runtime::Task<PolledValue> changedValue(OCA oca, std::uint32_t ono);
  // Closes the current session as failed, with `text` as the status to show.
  void dropSession(const std::string &text);
  void emit(std::uint8_t cc, std::uint8_t value);

  runtime::Loop &loop_;
  platform::WebSocketConnector &sockets_;
  FC2Discovery discovery_;
  runtime::BackgroundRunner &background_;
  platform::SecretStore &secrets_;
  platform::UserDefaults &defaults_;
  platform::SystemLog &systemLog_;
  FC2QRReader &qrReader_;

  std::unique_ptr<Identity> identity_;
  // Where the client key is kept when not in the credential store, as the detail says it.
  std::optional<std::string> keyNote_;
  std::optional<runtime::Waiter<void>> identityLoad_;
  std::shared_ptr<FC2SecureSocket> secureSession_;
  OCA oca_;
  bool started_ = false;
  bool pairingInProgress_ = false;
  bool connectInFlight_ = false;

  FC2ObjectTree tree_;
  FC2ControlObjects controls_;
  bool valuesDumped_ = false;
  std::map<std::uint32_t, std::vector<std::uint8_t>> lastPolled_;
  std::map<std::uint8_t, std::uint8_t> currentValues_;
  bool pollInFlight_ = false;
  int timedOutPolls_ = 0;

  runtime::TaskScope tasks_{loop_};
  runtime::LifetimeToken lifetime_;
};

} // namespace dialgrove
