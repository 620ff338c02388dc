#pragma once
// A stand-in for the desktop's org.kde.StatusNotifierWatcher on a private bus: it says a host is
// registered, so Qt's tray icon takes the StatusNotifierItem path, and records every item that
// registers (its bus name, its object path and when it came). It is a QDBusVirtualObject, which
// needs no moc. Calls arrive on Qt's D-Bus thread, so what it records is behind a mutex and
// readable from any thread.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove::testing {

class FakeStatusNotifierWatcher final : public QDBusVirtualObject {
public:
  struct Item {
    std::string busName;    // the sender's unique name
    std::string objectPath; // where its org.kde.StatusNotifierItem lives
    std::chrono::steady_clock::time_point registeredAt;
  };

  static constexpr const char *serviceName = "org.kde.StatusNotifierWatcher";
  static constexpr const char *objectPath = "/StatusNotifierWatcher";

  // Connects to the bus at `address`; nothing is published until publish().
  explicit FakeStatusNotifierWatcher(const std::string &address)
      : connection_(
            QDBusConnection::connectToBus(QString::fromStdString(address), nextConnectionName())) {}
  ~FakeStatusNotifierWatcher() override {
    if (connection_.isConnected()) {
      connection_.unregisterService(serviceName);
      connection_.unregisterObject(objectPath);
    }
    QDBusConnection::disconnectFromBus(connection_.name());
  }
  FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher &) = delete;
  FakeStatusNotifierWatcher &operator=(const FakeStatusNotifierWatcher &) = delete;

  // Puts the object on the bus, then takes the watcher's well-known name; false with a reason
  // in error() when either fails.
  bool publish() {
    if (!connection_.isConnected()) {
      error_ = "cannot connect to the bus: " + connection_.lastError().message().toStdString();
      return false;
    }
    if (!connection_.registerVirtualObject(objectPath, this, QDBusConnection::SingleNode)) {
      error_ = "cannot register the watcher object";
      return false;
    }
    if (!connection_.registerService(serviceName)) {
      error_ = "cannot take the name " + std::string(serviceName);
      return false;
    }
    return true;
  }

  // What IsStatusNotifierHostRegistered says: a watcher runs without a panel behind it too.
  std::atomic<bool> hostRegistered{true};

  QDBusConnection &connection() { return connection_; }
  const std::string &error() const { return error_; }

  std::vector<Item> items() const {
    const std::lock_guard lock(mutex_);
    return items_;
  }
  std::optional<Item> firstItem() const {
    const std::lock_guard lock(mutex_);
    if (items_.empty())
      return std::nullopt;
    return items_.front();
  }

  QString introspect(const QString &) const override { return interfaceXML(); }

  bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
    const QString interface = message.interface();
    const QString member = message.member();
    if (interface == "org.freedesktop.DBus.Introspectable" && member == "Introspect") {
      const QString xml = "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection "
                          "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                          "introspect.dtd\">\n<node>" +
                          interfaceXML() +
                          "<interface name=\"org.freedesktop.DBus.Properties\">"
                          "<method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" "
                          "direction=\"in\"/><arg type=\"v\" direction=\"out\"/></method>"
                          "<method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/><arg "
                          "type=\"a{sv}\" direction=\"out\"/></method></interface></node>";
      return connection.send(message.createReply(xml));
    }
    if (interface == "org.freedesktop.DBus.Properties") {
      if (member == "Get" && message.arguments().size() == 2) {
        const QVariant value = property(message.arguments().at(1).toString());
        if (!value.isValid()) {
          return connection.send(
              message.createErrorReply(QDBusError::UnknownProperty, "no such property"));
        }
        return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
      }
      if (member == "GetAll") {
        QVariantMap all;
        for (const char *name :
             {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
          all.insert(name, property(name));
        return connection.send(message.createReply(all));
      }
      return connection.send(
          message.createErrorReply(QDBusError::NotSupported, "the properties are read-only"));
    }
    if (member == "RegisterStatusNotifierItem" && message.arguments().size() == 1) {
      // The argument is a bus name (the item at /StatusNotifierItem) or an object path on the
      // sender; either way the sender's unique name reaches it.
      const QString argument = message.arguments().at(0).toString();
      Item item{message.service().toStdString(),
                argument.startsWith('/') ? argument.toStdString() : "/StatusNotifierItem",
                std::chrono::steady_clock::now()};
      {
        const std::lock_guard lock(mutex_);
        items_.push_back(item);
      }
      connection.send(message.createReply());
      QDBusMessage signal =
          QDBusMessage::createSignal(objectPath, serviceName, "StatusNotifierItemRegistered");
      signal << QString::fromStdString(item.busName + item.objectPath);
      return connection.send(signal);
    }
    if (member == "RegisterStatusNotifierHost")
      return connection.send(message.createReply());
    return false;
  }

private:
  static QString nextConnectionName() {
    static int count = 0;
    return QString("dialgrove-fake-watcher-%1").arg(++count);
  }

  static QString interfaceXML() {
    return "<interface name=\"org.kde.StatusNotifierWatcher\">"
           "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" "
           "direction=\"in\"/></method>"
           "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" "
           "direction=\"in\"/></method>"
           "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
           "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
           "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
           "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
           "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
           "<signal name=\"StatusNotifierHostRegistered\"/>"
           "</interface>";
  }

  QVariant property(const QString &name) const {
    if (name == "IsStatusNotifierHostRegistered")
      return hostRegistered.load();
    if (name == "ProtocolVersion")
      return 0;
    if (name == "RegisteredStatusNotifierItems") {
      QStringList names;
      const std::lock_guard lock(mutex_);
      for (const Item &item : items_)
        names << QString::fromStdString(item.busName + item.objectPath);
      return names;
    }
    return {};
  }

  QDBusConnection connection_;
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  std::string error_;
};

} // namespace dialgrove::testing
