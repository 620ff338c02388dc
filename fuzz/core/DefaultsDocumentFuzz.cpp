// The defaults file is read back from disk, where anything may have been left: it must never
// crash, and whatever parses must serialize to a text that parses to the same serialization.

#include "core/DefaultsDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto document = dialgrove::DefaultsDocument::parse(text);
  if (!document)
    return 0;
  for (const std::string &key : document->keys()) {
    (void)document->boolValue(key);
    (void)document->integerValue(key);
    (void)document->stringValue(key);
  }
  const std::string once = document->serialize();
  const auto again = dialgrove::DefaultsDocument::parse(once);
  if (!again || again->serialize() != once)
    std::abort();
  return 0;
}
