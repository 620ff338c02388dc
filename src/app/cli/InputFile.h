#pragma once
// Whole-file reads for commands that take a FILE argument, bounded as the companion's own reader
// of that input is: a larger file (or an endless one, /dev/zero) is refused after reading one
// byte past the bound, never held whole.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace dialgrove::cli {

// "16 MiB", "1 MiB", or a byte count where the bound is no whole number of MiB.
inline std::string byteBoundText(std::size_t bytes) {
  constexpr std::size_t mebibyte = 1024 * 1024;
  return bytes % mebibyte == 0 ? std::to_string(bytes / mebibyte) + " MiB"
                               : std::to_string(bytes) + " bytes";
}

// The file's bytes, or nullopt with `error` set to the system's reason (a missing file, no
// permission, a directory, a read fault) or to "it holds more than <bound>; <why>" when it is
// larger than `maxBytes`, `why` saying whose bound it is.
inline std::optional<std::string> readWholeFile(const std::string &path, std::size_t maxBytes,
                                                const std::string &why, std::string &error) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  bool tooLarge = false;
  while (!tooLarge) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    if (n == 0)
      break;
    const std::size_t room = maxBytes - bytes.size();
    tooLarge = n > room;
    bytes.append(buffer, tooLarge ? room : n);
  }
  const bool failed = !tooLarge && std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (tooLarge) {
    error = "it holds more than " + byteBoundText(maxBytes) + "; " + why;
    return std::nullopt;
  }
  if (failed) {
    error = std::strerror(readErrno);
    return std::nullopt;
  }
  return bytes;
}

} // namespace dialgrove::cli
