#include "platform/linux/FileError.h"

#include <string.h>

namespace dialgrove::platform::linux {

std::string errnoText(int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in the buffer.
  const char *text = strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(error);
}

} // namespace dialgrove::platform::linux
