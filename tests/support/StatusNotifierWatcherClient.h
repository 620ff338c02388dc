#pragma once
// Reads an org.kde.StatusNotifierWatcher on a bus as a test needs it: whether one owns the name,
// whether a host has registered with it, the items it lists, and which process is behind an
// item's bus name (asked of the bus itself). Its own connection; every call is blocking with a
// bounded time-out, and a missing or malformed answer gives an empty result.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace dialgrove::testing {

class StatusNotifierWatcherClient {
public:
  static constexpr const char *serviceName = "org.kde.StatusNotifierWatcher";
  static constexpr const char *objectPath = "/StatusNotifierWatcher";
  static constexpr int timeoutMilliseconds = 3000;

  explicit StatusNotifierWatcherClient(const std::string &address)
      : connection_(
            QDBusConnection::connectToBus(QString::fromStdString(address), nextConnectionName())) {}
  ~StatusNotifierWatcherClient() { QDBusConnection::disconnectFromBus(connection_.name()); }
  StatusNotifierWatcherClient(const StatusNotifierWatcherClient &) = delete;
  StatusNotifierWatcherClient &operator=(const StatusNotifierWatcherClient &) = delete;

  bool connected() const { return connection_.isConnected(); }

  // Whether some connection owns the watcher's name.
  bool present() const {
    return connected() && connection_.interface()->isServiceRegistered(serviceName).value();
  }

  bool hostRegistered() { return property("IsStatusNotifierHostRegistered").toBool(); }

  // The entries as the watcher gives them: a bus name, or a bus name and an object path.
  std::vector<std::string> registeredItems() {
    std::vector<std::string> items;
    for (const QString &entry : property("RegisteredStatusNotifierItems").toStringList())
      items.push_back(entry.toStdString());
    return items;
  }

  // The process that owns the bus name an entry starts with.
  std::optional<pid_t> processOf(const std::string &entry) const {
    const std::string busName = entry.substr(0, entry.find('/'));
    if (!connected() || busName.empty())
      return std::nullopt;
    const auto reply = connection_.interface()->servicePid(QString::fromStdString(busName));
    if (!reply.isValid())
      return std::nullopt;
    return static_cast<pid_t>(reply.value());
  }

private:
  static QString nextConnectionName() {
    static int count = 0;
    return QString("dialgrove-watcher-client-%1").arg(++count);
  }

  QVariant property(const char *name) {
    if (!connected())
      return {};
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath,
                                                       "org.freedesktop.DBus.Properties", "Get");
    call << QString(serviceName) << QString(name);
    const QDBusMessage reply = connection_.call(call, QDBus::Block, timeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
      return {};
    return reply.arguments().at(0).value<QDBusVariant>().variant();
  }

  QDBusConnection connection_;
};

} // namespace dialgrove::testing
