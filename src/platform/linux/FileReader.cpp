/*
 * Reads a whole file through one descriptor, with checks before and during the read. The path is
 * opened once, and type, size and identity then come from that descriptor, so they describe the
 * file being read even if the path is replaced meanwhile. A missing file is a successful, empty
 * result; other failures become a FileError. identify() answers only which file is there, from the
 * path alone.
 */
#include "platform/linux/FileReader.h"

#include "platform/linux/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace dialgrove::platform::linux {

namespace fs = std::filesystem;

namespace {

// The errno arrives by value, so building the message here cannot change the reported code.
FileError failure(FileError::Kind kind, std::string_view what, const fs::path &path, int error) {
  return FileError{kind, error, std::string(what) + " " + path.string() + ": " + errnoText(error),
                   std::nullopt};
}

// The code is 0 because no system call failed.
FileError tooLarge(const fs::path &path, std::size_t maxBytes, const FileIdentity &identity) {
  return FileError{FileError::Kind::tooLarge, 0,
                   path.string() + " is larger than " + std::to_string(maxBytes) + " bytes",
                   identity};
}

} // namespace

FileReader::FileReader()
    : FileReader([](const char *path, int flags) { return ::open(path, flags); }) {}

FileReader::FileReader(OpenFunction open) : open_(std::move(open)) {}

FileReader::ReadResult FileReader::read(const fs::path &file, std::size_t maxBytes) const {
  // O_NOCTTY keeps a terminal found at the path from becoming the process's controlling terminal.
  UniqueFd fd(open_(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    // Only ENOENT counts as absent; ENOTDIR, for one, is reported as unreadable.
    if (errno == ENOENT) {
      return std::optional<Content>{};
    }
    return Unexpected(failure(FileError::Kind::unreadable, "cannot open", file, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return Unexpected(failure(FileError::Kind::unreadable, "cannot inspect", file, errno));
  }
  const FileIdentity identity = FileIdentity::of(st);
  if (!S_ISREG(st.st_mode)) {
    return Unexpected(FileError{FileError::Kind::notRegular, 0,
                                file.string() + " is not a regular file", identity});
  }
  // The bound is inclusive: with maxBytes 4096, a file of 4096 bytes passes and one of 4097 is
  // refused.
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
    return Unexpected(tooLarge(file, maxBytes, identity));
  }
  Content content{std::string(), identity};
  // The check above keeps this reservation within maxBytes.
  content.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Unexpected(failure(FileError::Kind::unreadable, "cannot read", file, errno));
    }
    if (n == 0) {
      break;
    }
    content.bytes.append(buffer, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (content.bytes.size() > maxBytes) {
      return Unexpected(tooLarge(file, maxBytes, identity));
    }
  }
  return std::optional<Content>(std::move(content));
}

// Follows symbolic links as a plain open does, so the result can be compared with the identity
// from read(). Folders and devices get an identity too.
FileReader::IdentifyResult FileReader::identify(const fs::path &file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return std::optional<FileIdentity>{};
    }
    return Unexpected(failure(FileError::Kind::unreadable, "cannot inspect", file, errno));
  }
  return std::optional<FileIdentity>(FileIdentity::of(st));
}

} // namespace dialgrove::platform::linux
