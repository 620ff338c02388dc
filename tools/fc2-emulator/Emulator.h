#pragma once
// The Focusrite Control 2 stand-in server: the plain onboarding WebSocket, the secure WebSocket
// (HTTP 404 for client keys it has not approved, the two-nonce handshake, OCP.1 inside the
// encrypted stream), the object tree with subscriptions and property-change notifications,
// keep-alives, FC2's settings file and the DNS-SD announcement for the stand-in `dns-sd` tool.
//
// Everything listens on 127.0.0.1 only. It is driven by script lines (`run`, fed from standard
// input and from the control socket) and reports what happens as one JSON object per line on
// standard output. Runs on the Qt event loop's thread; never throws out of a handler.

#include "tools/fc2-emulator/Announcement.h"
#include "tools/fc2-emulator/ControlCommand.h"
#include "tools/fc2-emulator/ObjectTree.h"
#include "tools/fc2-emulator/QRWindow.h"
#include "tools/fc2-emulator/SecureStream.h"
#include "tools/fc2-emulator/SettingsFile.h"

#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QProcess;
class QSocketNotifier;
class QTcpSocket;
class QWebSocket;

namespace dialgrove::fc2emulator {

struct EmulatorOptions {
  quint16 onboardingPort = 0; // 0: the system picks
  quint16 securePort = 0;
  quint16 controlPort = 0;
  std::vector<std::vector<std::uint8_t>> approvedKeys;
  // Where to write the stand-in dns-sd tool; its announcement file sits beside it.
  std::optional<std::filesystem::path> dnsSDTool;
  // The home folder the settings file goes under; none: no settings file.
  std::optional<std::filesystem::path> settingsHome;
  // A file holding the server's secret key (created, 0600, when missing); none: a fresh key.
  std::optional<std::filesystem::path> identityFile;
  // A file of approved client keys, one per line, read at start and rewritten on every change;
  // none: approvals last as long as the process.
  std::optional<std::filesystem::path> approvedKeysFile;
  std::string instanceName = "Focusrite Control 2";
  // Also announce through Avahi, by running avahi-publish from PATH for as long as the
  // announcement stands. Keeping it on loopback is the Avahi daemon's setting
  // (allow-interfaces=lo).
  bool avahi = false;
  double keepAliveSeconds = 5.0; // 0: none
  double handshakeSeconds = 10.0;
  bool logRequests = false;
  bool readStandardInput = true;
};

class Emulator : public QObject {
public:
  explicit Emulator(EmulatorOptions options);
  ~Emulator() override;

  // Opens the key, the ports and the files; the error text when one of them cannot be had.
  std::optional<std::string> start();

  // Runs one script line and returns the reply, a JSON object.
  nlohmann::json run(std::string_view line);

  // Writes one event line to standard output.
  static void report(const nlohmann::json &event);

private:
  struct Connection;

  void gate(QTcpSocket *socket);
  void inspectUpgrade(QTcpSocket *socket);
  void accept(QWebSocket *socket, bool secure);
  void receive(std::uint64_t id, const QByteArray &bytes);
  void handleOCP1(Connection &connection, std::span<const std::uint8_t> bytes);
  void handlePairing(Connection &connection, const OCP1ServerCodec::Command &command);
  nlohmann::json decidePairing(bool approve, const std::string &answer);
  void sendMessage(Connection &connection, std::vector<std::uint8_t> message);
  void deliver(Connection &connection, const std::vector<std::uint8_t> &message);
  void transmit(Connection &connection, const std::vector<std::uint8_t> &bytes);
  void close(Connection &connection, int code, const QString &reason);
  std::size_t notifyChange(std::uint32_t ono);
  void releaseStalled();
  void sendKeepAlives();
  void readStandardInput();
  void writeAnnouncement(bool on);
  std::optional<std::string> publishThroughAvahi(bool on);
  nlohmann::json status() const;
  std::optional<std::string> loadIdentity();
  std::optional<std::string> loadApprovedKeys();
  void approve(const std::vector<std::uint8_t> &key, bool approved);
  bool isReady(const Connection &connection) const;
  std::vector<std::uint64_t> connectionIDs() const;

  EmulatorOptions options_;
  ObjectTree tree_;
  std::optional<SettingsFile> settings_;
  std::optional<std::filesystem::path> announcementFile_;
  std::array<std::uint8_t, 32> publicKey_{};
  std::array<std::uint8_t, 32> secretKey_{};
  std::set<std::vector<std::uint8_t>> approved_;

  QWebSocketServer onboardingServer_;
  QWebSocketServer secureServer_; // never listens itself: upgrades sockets that passed the gate
  QTcpServer secureListener_;
  QTcpServer controlServer_;
  QTimer keepAliveTimer_;
  QSocketNotifier *standardInput_ = nullptr;
  QProcess *avahiPublisher_ = nullptr;
  std::string standardInputBuffer_;
  std::set<QTcpSocket *> gating_;

  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::uint64_t nextConnectionID_ = 1;
  bool stalled_ = false;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> stalledMessages_;
  std::size_t splitBytes_ = 0;

  // A pairing request waiting for the user (the script) to decide, and the QR payloads shown
  // for approved requests, by client key.
  struct PendingPairing {
    std::uint64_t connection = 0;
    std::uint32_t handle = 0;
    std::vector<std::uint8_t> clientKey;
  };
  std::optional<PendingPairing> pendingPairing_;
  std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>> shownCodes_;
  // Where the latest code is on screen, when there is a display.
  QRWindow qrWindow_;
};

} // namespace dialgrove::fc2emulator
