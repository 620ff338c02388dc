/*
 * Turns method calls on one bus name into plain structs and strings a test can compare. Most
 * readers go through property(), which unwraps a single property value; compound values are then
 * decoded field by field by readPixmaps() or readLayout(). Menu work takes two calls, since the
 * menu's object path is itself read from the item first, and the ids that menu() returns are the
 * ones clickMenuEntry() takes. Nothing is cached, so each call sees the item's current state.
 */
#pragma once
// Reads and drives a StatusNotifierItem over D-Bus as a tray host would: its properties
// (org.kde.StatusNotifierItem), its menu (com.canonical.dbusmenu) and its Activate call. Every
// call is blocking with a bounded time-out; malformed or missing answers give empty results.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <string>
#include <vector>

namespace dialgrove::testing {

class StatusNotifierItemClient {
public:
  struct Pixmap {
    int width = 0;
    int height = 0;
    // Length of the pixel data only; the pixels are dropped. With 4 bytes per ARGB32 pixel, a 22
    // by 22 icon gives 1936.
    int bytes = 0;
  };
  struct ToolTip {
    std::string title;
    std::string text;
  };
  struct MenuEntry {
    int id = 0;
    std::string label;
    bool enabled = true;
    bool visible = true;
  };

  // Applies to each D-Bus call separately, so menu(), which makes two, can block for about 6
  // seconds.
  static constexpr int timeoutMilliseconds = 3000;

  StatusNotifierItemClient(QDBusConnection connection, std::string busName, std::string path)
      : connection_(std::move(connection)), busName_(std::move(busName)), path_(std::move(path)) {}

  QVariant property(const char *name) {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(busName_),
                                                       QString::fromStdString(path_),
                                                       "org.freedesktop.DBus.Properties", "Get");
    call << QString("org.kde.StatusNotifierItem") << QString(name);
    const QDBusMessage reply = connection_.call(call, QDBus::Block, timeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
      return {};
    // Get wraps its result in a D-Bus variant, which is removed here so that callers convert the
    // inner value directly.
    return reply.arguments().at(0).value<QDBusVariant>().variant();
  }

  std::string status() { return property("Status").toString().toStdString(); }

  std::vector<Pixmap> iconPixmaps() {
    const QVariant value = property("IconPixmap");
    // Qt hands over arrays and structures as an undecoded QDBusArgument. The invalid QVariant of a
    // failed read does not convert, so it ends here too.
    if (!value.canConvert<QDBusArgument>())
      return {};
    return readPixmaps(value.value<QDBusArgument>());
  }

  ToolTip toolTip() {
    ToolTip result;
    const QVariant value = property("ToolTip");
    if (!value.canConvert<QDBusArgument>())
      return result;
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString iconName;
    QString title;
    QString text;
    argument.beginStructure();
    argument >> iconName;
    // The result is discarded, but the read is needed: extraction is sequential, and the title and
    // text come after the icon array.
    readPixmaps(argument);
    argument >> title >> text;
    argument.endStructure();
    result.title = title.toStdString();
    result.text = text.toStdString();
    return result;
  }

  // Every entry of the menu, depth first, without the root.
  std::vector<MenuEntry> menu() {
    std::vector<MenuEntry> entries;
    const QString menuPath = property("Menu").value<QDBusObjectPath>().path();
    if (menuPath.isEmpty())
      return entries;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(busName_), menuPath,
                                                       "com.canonical.dbusmenu", "GetLayout");
    // Asks from the root (id 0), at unlimited depth (-1), with an empty name list meaning all
    // properties. The reply holds a revision first and the layout second.
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = connection_.call(call, QDBus::Block, timeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
      return entries;
    readLayout(reply.arguments().at(1).value<QDBusArgument>(), entries, true);
    return entries;
  }

  // A click on a menu entry, as a host sends it.
  bool clickMenuEntry(int id) {
    const QString menuPath = property("Menu").value<QDBusObjectPath>().path();
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(busName_), menuPath,
                                                       "com.canonical.dbusmenu", "Event");
    // The QDBusVariant wrapper makes the data argument travel as a variant, where a bare
    // QVariant(0) would go out as a plain integer. The cast likewise makes the timestamp unsigned.
    call << id << QString("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0)))
         << static_cast<uint>(0);
    // True means the call was answered without an error, not that the entry's action has taken
    // effect.
    return connection_.call(call, QDBus::Block, timeoutMilliseconds).type() ==
           QDBusMessage::ReplyMessage;
  }

  // A left click on the icon at screen point (x, y).
  bool activate(int x, int y) {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(busName_),
                                                       QString::fromStdString(path_),
                                                       "org.kde.StatusNotifierItem", "Activate");
    call << x << y;
    return connection_.call(call, QDBus::Block, timeoutMilliseconds).type() ==
           QDBusMessage::ReplyMessage;
  }

private:
  static std::vector<Pixmap> readPixmaps(const QDBusArgument &argument) {
    std::vector<Pixmap> pixmaps;
    argument.beginArray();
    while (!argument.atEnd()) {
      int width = 0;
      int height = 0;
      QByteArray bytes;
      argument.beginStructure();
      argument >> width >> height >> bytes;
      argument.endStructure();
      pixmaps.push_back({width, height, static_cast<int>(bytes.size())});
    }
    argument.endArray();
    return pixmaps;
  }

  // Decodes one node (id, properties, children) and calls itself for each child. `root` is true
  // only for the call from menu(), whose node is read but not listed.
  static void readLayout(const QDBusArgument &argument, std::vector<MenuEntry> &entries,
                         bool root) {
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    if (!root) {
      // Added before the children are read, so a parent precedes its submenu: A holding A1, then
      // B, gives A, A1, B. An absent enabled or visible counts as true.
      entries.push_back({id, properties.value("label").toString().toStdString(),
                         properties.value("enabled", true).toBool(),
                         properties.value("visible", true).toBool()});
    }
    argument.beginArray();
    while (!argument.atEnd()) {
      QDBusVariant child;
      argument >> child;
      // Each child is a structure inside a variant; one holding anything else is skipped and its
      // siblings are still read.
      if (child.variant().canConvert<QDBusArgument>())
        readLayout(child.variant().value<QDBusArgument>(), entries, false);
    }
    argument.endArray();
    argument.endStructure();
  }

  QDBusConnection connection_;
  std::string busName_;
  std::string path_;
};

} // namespace dialgrove::testing
