#pragma once
// Why a persisted file could not be read. The kind separates what says nothing about the file's
// content (it could not be opened or read, or it is not a regular file: the file is kept and the
// failure reported) from a verdict on the content (too large to be ours: the caller may set it
// aside like any other damaged content).

#include "platform/linux/FileIdentity.h"

#include <optional>
#include <string>

namespace dialgrove::platform::linux {

struct FileError {
  enum class Kind {
    unreadable, // open, fstat or read failed (EACCES, EMFILE, EIO, ...)
    notRegular, // a folder, FIFO, socket or device stands at the path
    tooLarge,   // a regular file above the caller's bound
  };

  Kind kind = Kind::unreadable;
  int code = 0; // errno, when one applies
  std::string text;
  // What was found, when the file could be inspected; lets callers keep a verdict until it changes.
  std::optional<FileIdentity> identity;

  // True when the failure is a verdict on content that was there to read.
  bool damagedContent() const { return kind == Kind::tooLarge; }
};

// strerror_r's text for `error`, thread-safe.
std::string errnoText(int error);

} // namespace dialgrove::platform::linux
