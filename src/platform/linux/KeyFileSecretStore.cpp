/*
 * Keeps secrets as hexadecimal strings in one JSON document on disk. Reads load and parse the file
 * without the lock, while write and remove both go through update, which locks, loads, lets a
 * callback edit the document and replaces the file. Problems come back as error texts rather than
 * exceptions from this code's own checks. The damaged flag set while loading decides whether a bad
 * file may be moved aside or must stay where it is.
 */
#include "platform/linux/KeyFileSecretStore.h"

#include "core/DefaultsDocument.h"
#include "core/Hex.h"
#include "platform/linux/AtomicFile.h"
#include "platform/linux/FileLock.h"
#include "platform/linux/SecretChecks.h"

#include <string.h>

#include <chrono>
#include <utility>

namespace dialgrove::platform::linux {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxKeyFileBytes = 4 * 1024 * 1024;
constexpr auto lockTimeout = std::chrono::milliseconds(2000);
constexpr const char *keyFileName = "secrets.json";

// clear() alone would leave the characters in the buffer, and a plain memset just before it could
// be optimised away; explicit_bzero is not.
void wipe(std::string &text) {
  if (!text.empty()) {
    explicit_bzero(text.data(), text.size());
  }
  text.clear();
}

// Why the key file could not be loaded. Damaged content may be set aside; a file that could not
// be read is kept, since it may well hold the only copy of a pairing key.
struct KeyFileProblem {
  bool damaged = false;
  std::string text;
};

// The key file's content: {"<service>": {"<account>": "<hex>"}}.
dialgrove::Expected<nlohmann::json, KeyFileProblem> loadKeyFile(const FileReader &reader,
                                                                const fs::path &file) {
  auto content = reader.read(file, maxKeyFileBytes);
  if (!content) {
    return Unexpected(KeyFileProblem{content.error().damagedContent(),
                                     "key file unreadable: " + content.error().text});
  }
  // No file yet counts as an empty document, so a read finds no entry and the first write starts
  // from nothing.
  if (!*content) {
    return nlohmann::json::object();
  }
  std::string &text = (*content)->bytes;
  // The serializer recurses, so a deeply nested value would crash every later write.
  nlohmann::json parsed = DefaultsDocument::withinNestingLimit(text)
                              ? nlohmann::json::parse(text, nullptr, false)
                              : nlohmann::json(nlohmann::json::value_t::discarded);
  // The raw text holds every stored secret, so it is wiped before the checks and the failure path
  // is covered too.
  wipe(text);
  // Valid JSON of another kind, such as [1, 2], also counts as damaged.
  if (parsed.is_discarded() || !parsed.is_object()) {
    return Unexpected(
        KeyFileProblem{true, "key file " + file.string() + " is damaged (not a JSON object)"});
  }
  return parsed;
}

} // namespace

KeyFileSecretStore::KeyFileSecretStore(fs::path folder, FileReader reader)
    : folder_(std::move(folder)), reader_(std::move(reader)) {}

std::optional<fs::path> KeyFileSecretStore::standardFolder(const platform::StandardPaths &paths) {
  const auto data = paths.dataHome();
  if (!data) {
    return std::nullopt;
  }
  return *data / "halvorsine" / "keys";
}

fs::path KeyFileSecretStore::file() const {
  // Without this test an empty folder would give the relative path secrets.json, in whatever the
  // working directory is.
  return folder_.empty() ? fs::path() : folder_ / keyFileName;
}

std::string KeyFileSecretStore::description() const {
  return folder_.empty() ? std::string("no key file (no data folder)")
                         : "key file " + file().string();
}

KeyFileSecretStore::ReadResult KeyFileSecretStore::read(std::string_view service,
                                                        std::string_view account) {
  return lookUp(service, account).result;
}

KeyFileSecretStore::Lookup KeyFileSecretStore::lookUp(std::string_view service,
                                                      std::string_view account) {
  if (auto bad = checkNames(service, account)) {
    return {Unexpected(*bad), false};
  }
  if (folder_.empty()) {
    return {Unexpected(std::string("no folder for the key file is known (no home folder)")), false};
  }
  auto document = loadKeyFile(reader_, file());
  if (!document) {
    // Damaged content was read, so it reports fileUnreadable as false; only a failed read sets it.
    return {Unexpected(document.error().text), !document.error().damaged};
  }
  return {entryIn(*document, service, account), false};
}

// Takes the document non-const because the hexadecimal text is wiped in place once decoded. A
// missing service or account is an empty result, not an error; an entry that is no string or does
// not decode is an error.
KeyFileSecretStore::ReadResult KeyFileSecretStore::entryIn(nlohmann::json &document,
                                                           std::string_view service,
                                                           std::string_view account) {
  const auto byService = document.find(service);
  if (byService == document.end() || !byService->is_object()) {
    return std::optional<Secret>{};
  }
  const auto entry = byService->find(account);
  if (entry == byService->end()) {
    return std::optional<Secret>{};
  }
  if (!entry->is_string()) {
    return Unexpected(std::string("stored secret is damaged"));
  }
  auto &stored = entry->get_ref<std::string &>();
  auto bytes = unhex(stored);
  wipe(stored);
  if (!bytes) {
    return Unexpected(std::string("stored secret is damaged"));
  }
  return std::optional<Secret>(std::move(*bytes));
}

// One load, change and replace cycle under the lock. The callback edits the document in place and
// returns whether it changed anything.
template <class Change>
KeyFileSecretStore::WriteResult KeyFileSecretStore::update(Change change) {
  if (folder_.empty()) {
    return Unexpected(std::string("no folder for the key file is known (no home folder)"));
  }
  const AtomicFile path(file(), 0600);
  std::error_code ignored;
  const bool existed = fs::exists(path.path(), ignored);
  // The folder has to exist before the lock file can be created in it.
  if (auto made = path.makeFolder(0700, true); !made) {
    return Unexpected(made.error());
  }
  // The lock is a file of its own, secrets.json.lock, because the key file is replaced by each
  // write: a lock held on the old file would not stop someone who opens the new one.
  fs::path lockFile = path.path();
  lockFile += ".lock";
  auto lock = FileLock::acquire(lockFile, lockTimeout);
  if (!lock) {
    return Unexpected(lock.error());
  }

  // Loaded only once the lock is held; a copy read earlier could undo another writer's change.
  auto document = loadKeyFile(reader_, path.path());
  if (!document) {
    if (!document.error().damaged) {
      return Unexpected("not replacing a key file that cannot be read: " + document.error().text);
    }
    // Keep the damaged file for whoever wants to recover it, and start afresh.
    auto aside = path.moveAside("corrupt");
    // If the damaged file cannot be moved, the write fails rather than overwrite it.
    if (!aside) {
      return Unexpected("not replacing damaged key file: " + aside.error());
    }
    document = nlohmann::json::object();
  }
  // The callback runs in every case, being on the left. Removing an unknown account from an intact
  // file thus ends here without rewriting it.
  if (!change(*document) && existed) {
    return {};
  }
  // Done under the lock, when no other writer holding it can be using a temporary.
  path.removeStaleTemporaries();
  std::string text = document->dump(2) + "\n";
  auto written = path.replace(text);
  // Wiped before the result is checked, so a failed write leaves no copy in this buffer either.
  wipe(text);
  if (!written) {
    return Unexpected(written.error());
  }
  return {};
}

KeyFileSecretStore::WriteResult KeyFileSecretStore::write(std::string_view service,
                                                          std::string_view account,
                                                          std::span<const std::uint8_t> secret) {
  if (auto bad = checkWrite(service, account, secret)) {
    return Unexpected(*bad);
  }
  return update([&](nlohmann::json &document) {
    // A missing service is created as null by the subscript; null or any other non-object is then
    // turned into an object. The account's old value, if present, is overwritten.
    nlohmann::json &byService = document[std::string(service)];
    if (!byService.is_object()) {
      byService = nlohmann::json::object();
    }
    byService[std::string(account)] = hex(secret);
    return true;
  });
}

KeyFileSecretStore::WriteResult KeyFileSecretStore::remove(std::string_view service,
                                                           std::string_view account) {
  if (auto bad = checkNames(service, account)) {
    return Unexpected(*bad);
  }
  std::error_code ignored;
  // With no key file there is nothing to remove, and going on would create the folder and the lock
  // file. An empty folder name falls through so that update reports it.
  if (!folder_.empty() && !fs::exists(file(), ignored)) {
    return {};
  }
  return update([&](nlohmann::json &document) {
    const auto byService = document.find(service);
    if (byService == document.end() || !byService->is_object()) {
      return false;
    }
    if (byService->erase(std::string(account)) == 0) {
      return false;
    }
    // Drops a service along with its last account: {"a": {"x": "00"}} becomes {}. Erasing inside
    // the inner object leaves the outer iterator valid.
    if (byService->empty()) {
      document.erase(byService);
    }
    return true;
  });
}

} // namespace dialgrove::platform::linux
