#pragma once
// Whole-file reads for commands that take a FILE argument.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace dialgrove::cli {

// The file's bytes, or nullopt with `error` set to the system's reason (a missing file, no
// permission, a directory, a read fault).
inline std::optional<std::string> readWholeFile(const std::string &path, std::string &error) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    error = std::strerror(readErrno);
    return std::nullopt;
  }
  return bytes;
}

} // namespace dialgrove::cli
