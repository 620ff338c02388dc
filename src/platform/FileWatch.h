#pragma once
// Change notifications and bounded reads of one file that another program owns (Focusrite
// Control 2's settings file).
//
// A watch follows the path, not the file first found there: the file may be rewritten in place,
// replaced by renaming a new file over it, deleted and created again, or appear only later, and
// the watch keeps reporting whatever stands at the path. It watches the file and the folder that
// holds it, so the folder must exist when the watch starts; until then callers poll.
//
// Events arrive on the loop's thread until the watch's handle goes; the handle may be destroyed
// from inside its own callback. An event says only that the file may differ now: callers read it
// and compare. Events that the system lost are reported as FileChange::eventsLost, never dropped
// silently.
//
// read() blocks (it is meant for a background runner) and may be called from any thread; it never
// waits on a FIFO or a device left at the path, and finds an oversized file from its size alone.

#include "core/Expected.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace dialgrove::platform {

enum class FileChange {
  written,   // the content or the attributes changed in place
  replaced,  // a file was created at the path or renamed onto it
  removed,   // the file was deleted or renamed away (its folder may have gone with it)
  eventsLost // the system dropped events: anything may have happened
};

enum class FileWatchError {
  folderMissing, // the folder that would hold the file does not exist (or is not a folder)
  unavailable    // the system refuses another watch (a limit reached, no permission)
};

enum class FileReadError {
  missing,    // nothing at the path
  unreadable, // it could not be opened or read (permission, I/O error, descriptors exhausted)
  notRegular, // a folder, FIFO, socket or device stands at the path
  tooLarge    // larger than the caller's bound; not read
};

constexpr std::string_view describe(FileChange change) {
  switch (change) {
  case FileChange::written:
    return "written";
  case FileChange::replaced:
    return "replaced";
  case FileChange::removed:
    return "removed";
  case FileChange::eventsLost:
    return "events lost";
  }
  return "unknown change";
}

constexpr std::string_view describe(FileWatchError error) {
  switch (error) {
  case FileWatchError::folderMissing:
    return "the folder does not exist";
  case FileWatchError::unavailable:
    return "the system refused the watch";
  }
  return "unknown watch error";
}

constexpr std::string_view describe(FileReadError error) {
  switch (error) {
  case FileReadError::missing:
    return "no such file";
  case FileReadError::unreadable:
    return "cannot be read";
  case FileReadError::notRegular:
    return "not a regular file";
  case FileReadError::tooLarge:
    return "too large";
  }
  return "unknown read error";
}

class FileWatch {
public:
  // One running watch; destroying it ends the watch (no callback runs afterwards).
  class Handle {
  public:
    virtual ~Handle() = default;
    // False once the watch can deliver nothing more (its folder was removed or renamed, or the
    // system stopped delivering events): the caller may watch the path anew.
    virtual bool active() const = 0;

  protected:
    Handle() = default;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
  };

  using ChangeHandler = std::function<void(FileChange)>;
  using WatchResult = Expected<std::unique_ptr<Handle>, FileWatchError>;
  using ReadResult = Expected<std::string, FileReadError>;

  virtual ~FileWatch() = default;

  // Watches `file` and its folder; onChange runs on the loop's thread for each change seen. Loop
  // thread only.
  virtual WatchResult watch(const std::filesystem::path &file, ChangeHandler onChange) = 0;

  // The whole content of `file`, or why it cannot be had; tooLarge above `maxBytes`. Blocking,
  // any thread.
  virtual ReadResult read(const std::filesystem::path &file, std::size_t maxBytes) = 0;
};

} // namespace dialgrove::platform
