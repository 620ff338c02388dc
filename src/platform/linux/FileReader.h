#pragma once
// Whole-file reads of small persisted files, bounded in size and never blocking: the file is
// opened with O_NONBLOCK and only a regular file is read, so a FIFO or device left at the path
// is reported instead of hanging the caller (and whatever lock it holds).
//
// The open call is injectable so that tests can make a healthy file fail to open with EMFILE,
// EACCES or EIO, which permissions alone cannot do for a test running as root.

#include "core/Expected.h"
#include "platform/linux/FileError.h"
#include "platform/linux/FileIdentity.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace dialgrove::platform::linux {

class FileReader {
public:
  // Same contract as open(2): a descriptor, or -1 with errno set.
  using OpenFunction = std::function<int(const char *path, int flags)>;

  struct Content {
    std::string bytes;
    FileIdentity identity;
  };
  // Absent when nothing is at the path.
  using ReadResult = dialgrove::Expected<std::optional<Content>, FileError>;
  using IdentifyResult = dialgrove::Expected<std::optional<FileIdentity>, FileError>;

  // Opens with ::open.
  FileReader();
  explicit FileReader(OpenFunction open);

  // The whole content of `file`; tooLarge when it holds more than `maxBytes`, which is found
  // from its size without reading it.
  ReadResult read(const std::filesystem::path &file, std::size_t maxBytes) const;

  // What stands at `file` now, without opening it.
  static IdentifyResult identify(const std::filesystem::path &file);

private:
  OpenFunction open_;
};

} // namespace dialgrove::platform::linux
