/*
 * Runs a dbus-daemon as a child process and answers Secret Service calls on it from a map of items
 * in memory. The bus comes first: its address is what the service connects to, and it should
 * outlive the service. The service's own thread pumps the connection, and a filter passes each
 * method call, with the mutex held, to one routine that picks the answer by object path, interface
 * and member. Successful answers are built through a shared helper that turns a failed build into
 * a D-Bus error. Tests steer the service through atomic flags and look at its state through copies
 * taken under the same mutex.
 */
#pragma once
// A private D-Bus session bus (dbus-daemon with its own configuration and no services to
// activate) and a small in-memory Secret Service on it, speaking the freedesktop Secret Service
// API with the "plain" session algorithm, so the libsecret client is exercised on machines that
// have no keyring.

#include "TempFolder.h"

#include <systemd/sd-bus.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace dialgrove::testing {

// Owns the daemon process and the folder with its socket and configuration. A failed start does
// not throw; the caller has to check address(). Copying is deleted because two owners would signal
// and reap the same pid.
class PrivateBus {
public:
  static constexpr const char *daemon = "/usr/bin/dbus-daemon";
  static bool installed() { return ::access(daemon, X_OK) == 0; }

  // `policy` is added to the default context after its allow rules, so it can deny what they
  // allow (such as owning one name).
  explicit PrivateBus(const std::string &policy = "") {
    const std::string socketPath = (folder_.path() / "bus").string();
    const std::string configPath = (folder_.path() / "bus.conf").string();
    writeFile(configPath,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\"><busconfig>"
              "<type>session</type><listen>unix:path=" +
                  socketPath +
                  "</listen><policy context=\"default\"><allow send_destination=\"*\" "
                  "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>" +
                  policy + "</policy></busconfig>");
    const std::string configArg = "--config-file=" + configPath;
    // --nofork keeps the daemon in the spawned process, so pid_ stays the one to signal and wait
    // for. The casts only satisfy posix_spawn's argv type.
    char *argv[] = {const_cast<char *>(daemon), const_cast<char *>(configArg.c_str()),
                    const_cast<char *>("--nofork"), const_cast<char *>("--nopidfile"), nullptr};
    if (::posix_spawn(&pid_, daemon, nullptr, nullptr, argv, environ) != 0) {
      pid_ = -1;
      return;
    }
    // The socket file appears once the daemon is listening, so it serves as the ready sign. The
    // wait is bounded: 300 rounds of 10 ms, about 3 seconds.
    for (int i = 0; i < 300 && !std::filesystem::exists(socketPath); ++i) {
      ::usleep(10000);
    }
    // After a timeout the address stays empty but pid_ is kept, so the destructor still ends the
    // daemon.
    if (std::filesystem::exists(socketPath)) {
      address_ = "unix:path=" + socketPath;
    }
  }
  PrivateBus(const PrivateBus &) = delete;
  PrivateBus &operator=(const PrivateBus &) = delete;
  ~PrivateBus() {
    // The guard matters: kill with a pid of -1 would signal every process this user may signal.
    // Waiting afterwards leaves no zombie and makes sure the daemon is gone before folder_,
    // destroyed after this body, goes away.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  // Empty when the daemon did not come up.
  const std::string &address() const { return address_; }

private:
  TempFolder folder_;
  pid_t pid_ = -1;
  std::string address_;
};

// Serves org.freedesktop.secrets on a bus from its own thread until destroyed.
class SecretServiceStandIn {
public:
  using Attributes = std::map<std::string, std::string>;
  struct Item {
    std::string label;
    Attributes attributes;
    std::vector<std::uint8_t> secret;
    std::string contentType;
  };

  explicit SecretServiceStandIn(const std::string &address) {
    // The chain stops at the first failure, and its order counts: the address is set before the
    // start, and the filter is in place before the name is taken, so no call sent to that name can
    // arrive unseen. With flags 0 the request fails if the name already has an owner or the bus
    // policy denies it, which leaves ok() false.
    ok_ = sd_bus_new(&bus_) >= 0 && sd_bus_set_address(bus_, address.c_str()) >= 0 &&
          sd_bus_set_bus_client(bus_, 1) >= 0 && sd_bus_start(bus_) >= 0 &&
          sd_bus_add_filter(bus_, nullptr, &SecretServiceStandIn::dispatch, this) >= 0 &&
          sd_bus_request_name(bus_, "org.freedesktop.secrets", 0) >= 0;
    // The thread starts last; until then the constructor alone uses bus_, and afterwards only the
    // thread does until it is joined.
    if (ok_) {
      thread_ = std::thread([this] { serve(); });
    }
  }
  SecretServiceStandIn(const SecretServiceStandIn &) = delete;
  SecretServiceStandIn &operator=(const SecretServiceStandIn &) = delete;
  ~SecretServiceStandIn() {
    // The order is fixed: set the flag, join, then close. sd-bus connections are not thread-safe,
    // so the bus must not be closed while serve() may still be using it. The thread sees the flag
    // after at most one 20 ms wait once it is idle.
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    if (bus_ != nullptr) {
      sd_bus_close_unref(bus_);
    }
  }

  bool ok() const { return ok_; }
  // Answer every request with an error, as a locked keyring with a dismissed prompt would.
  void refuse(bool refuse) { refuse_ = refuse; }
  // Leave every request unanswered, as a keyring waiting on a password prompt would.
  void stall(bool stall) { stall_ = stall; }
  // Returns a copy, as the service thread may change the map as soon as the lock is released.
  std::map<std::string, Item> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  // Calls that found no handler, each as "path interface.member", so a test can check that the
  // client asked for nothing unsupported.
  std::vector<std::string> unknownCalls() const {
    std::lock_guard lock(mutex_);
    return unknown_;
  }

private:
  static constexpr const char *servicePath = "/org/freedesktop/secrets";
  static constexpr const char *collectionPath = "/org/freedesktop/secrets/collection/login";
  // A second path for the same collection; both are accepted wherever a collection path is
  // expected.
  static constexpr const char *defaultAliasPath = "/org/freedesktop/secrets/aliases/default";
  static constexpr const char *sessionPath = "/org/freedesktop/secrets/session/s1";

  void serve() {
    while (!stop_) {
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0) {
        return;
      }
      // Zero means nothing was pending, so wait up to 20000 microseconds (20 ms) before looking at
      // stop_ again. A positive result loops at once, since more messages may be queued.
      if (r == 0) {
        sd_bus_wait(bus_, 20000);
      }
    }
  }

  // Static because sd-bus takes a plain function pointer; userdata carries the object. Returning 0
  // leaves a message to sd-bus's own processing, which replies and signals need. The lock taken
  // here covers the whole of handle(), so the helpers below must not lock mutex_ again.
  static int dispatch(sd_bus_message *m, void *userdata, sd_bus_error *) {
    std::uint8_t type = 0;
    if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) {
      return 0;
    }
    auto *self = static_cast<SecretServiceStandIn *>(userdata);
    std::lock_guard lock(self->mutex_);
    return self->handle(m);
  }

  // sd-bus gives null for a header field that is absent, and building a std::string from null is
  // undefined.
  static std::string text(const char *s) { return s == nullptr ? std::string() : std::string(s); }

  static int error(sd_bus_message *m, const char *name, const char *message) {
    // The message goes through "%s" so that a percent sign in it is not taken as a format.
    sd_bus_reply_method_errorf(m, name, "%s", message);
    return 1; // handled either way
  }

  static int readAttributes(sd_bus_message *m, Attributes &out) {
    int r = sd_bus_message_enter_container(m, 'a', "{ss}");
    if (r < 0) {
      return r;
    }
    const char *k = nullptr, *v = nullptr;
    // The read gives a positive value for each entry, 0 at the end of the array and a negative
    // value on error. k and v point into the message, so they are copied into the map; a repeated
    // key keeps its last value.
    while ((r = sd_bus_message_read(m, "{ss}", &k, &v)) > 0) {
      out[k] = v;
    }
    if (r < 0) {
      return r;
    }
    return sd_bus_message_exit_container(m);
  }

  // r carries the first error through the remaining steps, a pattern the other builders share. An
  // empty list still writes an empty array, which the reply signatures need.
  static int appendPaths(sd_bus_message *reply, const std::vector<std::string> &paths) {
    int r = sd_bus_message_open_container(reply, 'a', "o");
    for (const std::string &p : paths) {
      if (r >= 0) {
        r = sd_bus_message_append(reply, "o", p.c_str());
      }
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
  }

  static int appendSecret(sd_bus_message *reply, const Item &item) {
    int r = sd_bus_message_open_container(reply, 'r', "oayays");
    if (r >= 0) {
      r = sd_bus_message_append(reply, "o", sessionPath);
    }
    if (r >= 0) {
      // The second field holds the algorithm's parameters; a plain session has none, so it is an
      // empty array, but it must be there to match the signature.
      r = sd_bus_message_append_array(reply, 'y', nullptr, 0);
    }
    if (r >= 0) {
      r = sd_bus_message_append_array(reply, 'y', item.secret.data(), item.secret.size());
    }
    if (r >= 0) {
      r = sd_bus_message_append(reply, "s", item.contentType.c_str());
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
  }

  // An item matches when it has every queried pair; extra attributes do not matter. A query {a=1}
  // finds {a=1, b=2} but not {a=2}, and an empty query finds every item. Results follow the map's
  // path order, in which i10 comes before i2.
  std::vector<std::string> matching(const Attributes &query) const {
    std::vector<std::string> found;
    for (const auto &[path, item] : items_) {
      bool all = true;
      for (const auto &[k, v] : query) {
        const auto it = item.attributes.find(k);
        all = all && it != item.attributes.end() && it->second == v;
      }
      if (all) {
        found.push_back(path);
      }
    }
    return found;
  }

  // Calls `fill` before returning, so callers may capture locals by reference. On any failure the
  // half-built reply is dropped and an error is sent instead, so the client is not left waiting.
  int replyWith(sd_bus_message *m, const std::function<int(sd_bus_message *)> &fill) {
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) {
      r = fill(reply);
    }
    if (r >= 0) {
      // A null bus means the one the message belongs to.
      r = sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
    return r < 0 ? error(m, "org.freedesktop.DBus.Error.Failed", "stand-in reply failed") : 1;
  }

  // Appends the value as one variant, the form both Get and GetAll need. An unknown path or name
  // gives -ENOENT, which replyWith turns into an error reply.
  int property(sd_bus_message *reply, const std::string &path, const std::string &name) {
    if (path == servicePath && name == "Collections") {
      return sd_bus_message_append(reply, "v", "ao", 1, collectionPath);
    }
    if (path == collectionPath || path == defaultAliasPath) {
      if (name == "Items") {
        int r = sd_bus_message_open_container(reply, 'v', "ao");
        std::vector<std::string> paths;
        for (const auto &entry : items_) {
          paths.push_back(entry.first);
        }
        if (r >= 0) {
          r = appendPaths(reply, paths);
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
      }
      if (name == "Label") {
        return sd_bus_message_append(reply, "v", "s", "Login");
      }
      if (name == "Locked") {
        // Nothing here is ever locked; a locked keyring is imitated by refuse() instead. sd-bus
        // takes a boolean as an int, hence the plain 0.
        return sd_bus_message_append(reply, "v", "b", 0);
      }
      if (name == "Created" || name == "Modified") {
        // Type "t" is read from the variable arguments as 64 bits, so the constant needs its
        // explicit type.
        return sd_bus_message_append(reply, "v", "t", std::uint64_t{1});
      }
    }
    const auto item = items_.find(path);
    if (item != items_.end()) {
      if (name == "Label") {
        return sd_bus_message_append(reply, "v", "s", item->second.label.c_str());
      }
      if (name == "Locked") {
        return sd_bus_message_append(reply, "v", "b", 0);
      }
      if (name == "Created" || name == "Modified") {
        return sd_bus_message_append(reply, "v", "t", std::uint64_t{1});
      }
      if (name == "Attributes") {
        // A variant around an array of string pairs, opened from the outside in and closed in
        // reverse.
        int r = sd_bus_message_open_container(reply, 'v', "a{ss}");
        if (r >= 0) {
          r = sd_bus_message_open_container(reply, 'a', "{ss}");
        }
        for (const auto &[k, v] : item->second.attributes) {
          if (r >= 0) {
            r = sd_bus_message_append(reply, "{ss}", k.c_str(), v.c_str());
          }
        }
        if (r >= 0) {
          r = sd_bus_message_close_container(reply);
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
      }
    }
    return -ENOENT;
  }

  // Has to agree with property(): a name listed here that property() cannot answer would fail the
  // whole GetAll reply.
  std::vector<std::string> propertyNames(const std::string &path) const {
    if (path == servicePath) {
      return {"Collections"};
    }
    if (path == collectionPath || path == defaultAliasPath) {
      return {"Items", "Label", "Locked", "Created", "Modified"};
    }
    if (items_.count(path) != 0) {
      return {"Label", "Locked", "Created", "Modified", "Attributes"};
    }
    return {};
  }

  int handle(sd_bus_message *m) {
    const std::string path = text(sd_bus_message_get_path(m));
    const std::string interface = text(sd_bus_message_get_interface(m));
    const std::string member = text(sd_bus_message_get_member(m));
    if (interface == "org.freedesktop.DBus.Peer") {
      return 0; // sd-bus answers Ping itself
    }
    // Checked before refuse_, so stalling wins when both are set. Returning 1 marks the call as
    // handled; with 0, sd-bus would go on to answer it with an error of its own.
    if (stall_) {
      return 1; // swallowed: no reply ever comes
    }
    if (refuse_) {
      return error(m, "org.freedesktop.Secret.Error.IsLocked", "stand-in keyring is locked");
    }

    if (interface == "org.freedesktop.DBus.Properties" && member == "Get") {
      const char *iface = nullptr, *name = nullptr;
      sd_bus_message_read(m, "ss", &iface, &name);
      const std::string prop = text(name);
      return replyWith(m, [&](sd_bus_message *reply) { return property(reply, path, prop); });
    }
    if (interface == "org.freedesktop.DBus.Properties" && member == "GetAll") {
      return replyWith(m, [&](sd_bus_message *reply) {
        int r = sd_bus_message_open_container(reply, 'a', "{sv}");
        for (const std::string &name : propertyNames(path)) {
          if (r >= 0) {
            r = sd_bus_message_open_container(reply, 'e', "sv");
          }
          if (r >= 0) {
            r = sd_bus_message_append(reply, "s", name.c_str());
          }
          if (r >= 0) {
            // property() writes the variant that completes the {sv} entry opened above.
            r = property(reply, path, name);
          }
          if (r >= 0) {
            r = sd_bus_message_close_container(reply);
          }
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
      });
    }

    if (path == servicePath && interface == "org.freedesktop.Secret.Service") {
      if (member == "OpenSession") {
        const char *algorithm = nullptr;
        sd_bus_message_read(m, "s", &algorithm);
        // A client that offers an encrypting algorithm first gets NotSupported, the API's sign
        // that it may try another one.
        if (text(algorithm) != "plain") {
          return error(m, "org.freedesktop.DBus.Error.NotSupported", "only plain");
        }
        return replyWith(m, [](sd_bus_message *reply) {
          // The variant is the algorithm's output, an empty string for plain; the session path
          // follows.
          return sd_bus_message_append(reply, "vo", "s", "", sessionPath);
        });
      }
      // The alias name is not read: every alias leads to the one collection.
      if (member == "ReadAlias") {
        return replyWith(m, [](sd_bus_message *reply) {
          return sd_bus_message_append(reply, "o", collectionPath);
        });
      }
      if (member == "SearchItems") {
        Attributes query;
        readAttributes(m, query);
        const auto found = matching(query);
        return replyWith(m, [&](sd_bus_message *reply) {
          const int r = appendPaths(reply, found);
          // The reply has two lists, unlocked items and then locked ones; the second is always
          // empty.
          return r < 0 ? r : appendPaths(reply, {});
        });
      }
      // Reports every requested path as unlocked. The "/" in the reply is the API's way of saying
      // that no prompt is needed.
      if (member == "Unlock") {
        std::vector<std::string> paths;
        int r = sd_bus_message_enter_container(m, 'a', "o");
        const char *p = nullptr;
        // Ends on 0, the end of the array, or on a negative error. Each path is copied, as p
        // points into the message.
        while (r >= 0 && (r = sd_bus_message_read(m, "o", &p)) > 0) {
          paths.push_back(p);
        }
        return replyWith(m, [&](sd_bus_message *reply) {
          const int a = appendPaths(reply, paths);
          return a < 0 ? a : sd_bus_message_append(reply, "o", "/");
        });
      }
      if (member == "GetSecrets") {
        std::vector<std::string> paths;
        int r = sd_bus_message_enter_container(m, 'a', "o");
        const char *p = nullptr;
        while (r >= 0 && (r = sd_bus_message_read(m, "o", &p)) > 0) {
          paths.push_back(p);
        }
        return replyWith(m, [&](sd_bus_message *reply) {
          int w = sd_bus_message_open_container(reply, 'a', "{o(oayays)}");
          for (const std::string &itemPath : paths) {
            const auto it = items_.find(itemPath);
            // A path without an item is left out of the reply, so it may hold fewer entries than
            // were asked for.
            if (it == items_.end()) {
              continue;
            }
            if (w >= 0) {
              w = sd_bus_message_open_container(reply, 'e', "o(oayays)");
            }
            if (w >= 0) {
              w = sd_bus_message_append(reply, "o", itemPath.c_str());
            }
            if (w >= 0) {
              w = appendSecret(reply, it->second);
            }
            if (w >= 0) {
              w = sd_bus_message_close_container(reply);
            }
          }
          return w < 0 ? w : sd_bus_message_close_container(reply);
        });
      }
    }

    const bool isCollection = path == collectionPath || path == defaultAliasPath;
    if (isCollection && interface == "org.freedesktop.Secret.Collection") {
      if (member == "CreateItem") {
        return createItem(m);
      }
      if (member == "SearchItems") {
        Attributes query;
        readAttributes(m, query);
        const auto found = matching(query);
        // Unlike the service's method of the same name, the collection's returns a single list.
        return replyWith(m, [&](sd_bus_message *reply) { return appendPaths(reply, found); });
      }
    }

    if (items_.count(path) != 0 && interface == "org.freedesktop.Secret.Item") {
      if (member == "Delete") {
        items_.erase(path);
        return replyWith(
            m, [](sd_bus_message *reply) { return sd_bus_message_append(reply, "o", "/"); });
      }
      if (member == "GetSecret") {
        const Item item = items_.at(path);
        return replyWith(m, [&](sd_bus_message *reply) { return appendSecret(reply, item); });
      }
    }

    if (path == sessionPath && member == "Close") {
      // An empty reply is enough: no state is kept for a session.
      return replyWith(m, [](sd_bus_message *) { return 0; });
    }

    unknown_.push_back(path + " " + interface + "." + member);
    return error(m, "org.freedesktop.DBus.Error.UnknownMethod", "not in the stand-in");
  }

  // Reads the arguments in the order they have in the message: properties, secret, replace flag.
  // sd-bus reads only forwards, so the steps cannot be swapped.
  int createItem(sd_bus_message *m) {
    Item item;
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char *key = nullptr;
      sd_bus_message_read(m, "s", &key);
      const std::string name = text(key);
      if (name == "org.freedesktop.Secret.Item.Label") {
        const char *label = nullptr;
        sd_bus_message_read(m, "v", "s", &label);
        item.label = text(label);
      } else if (name == "org.freedesktop.Secret.Item.Attributes") {
        sd_bus_message_enter_container(m, 'v', "a{ss}");
        readAttributes(m, item.attributes);
        sd_bus_message_exit_container(m);
      } else {
        // A property that is not wanted still has to be stepped over, because a container can only
        // be left once it has been read to its end.
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_enter_container(m, 'r', "oayays");
    const char *session = nullptr, *contentType = nullptr;
    const void *params = nullptr, *value = nullptr;
    std::size_t paramsSize = 0, valueSize = 0;
    sd_bus_message_read(m, "o", &session);
    // Both arrays are returned as pointers into the message, so the value is copied into the item
    // further down.
    sd_bus_message_read_array(m, 'y', &params, &paramsSize);
    sd_bus_message_read_array(m, 'y', &value, &valueSize);
    sd_bus_message_read(m, "s", &contentType);
    sd_bus_message_exit_container(m);
    int replace = 0;
    sd_bus_message_read(m, "b", &replace);
    const auto *bytes = static_cast<const std::uint8_t *>(value);
    item.secret.assign(bytes, bytes + valueSize);
    item.contentType = text(contentType);

    std::string itemPath;
    const auto existing = matching(item.attributes);
    // With replace set, the first item that has all the new attributes is overwritten and keeps
    // its path. Otherwise the counter gives a new one: the first item is .../login/i1, and a
    // number is not used again after a delete.
    if (replace != 0 && !existing.empty()) {
      itemPath = existing.front();
    } else {
      itemPath = std::string(collectionPath) + "/i" + std::to_string(++counter_);
    }
    items_[itemPath] = item;
    return replyWith(m, [&](sd_bus_message *reply) {
      // The new item's path, then "/" for no prompt.
      return sd_bus_message_append(reply, "oo", itemPath.c_str(), "/");
    });
  }

  sd_bus *bus_ = nullptr;
  bool ok_ = false;
  // The flags are atomic because tests set them without taking mutex_ while the service thread
  // reads them.
  std::atomic<bool> stop_{false};
  std::atomic<bool> refuse_{false};
  std::atomic<bool> stall_{false};
  std::thread thread_;
  // Guards items_, unknown_ and counter_ once the thread runs; mutable so that the const getters
  // can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, Item> items_;
  std::vector<std::string> unknown_;
  int counter_ = 0;
};

} // namespace dialgrove::testing
