// The defaults file is read back from disk, where anything may have been left: it must never
// crash, whatever parses must serialize to a text that parses to the same serialization, and
// nesting beyond the limit never gets as far as the (recursive) serializer.
// Its texts also go through the UUID parser, as the adoption store's identifiers do.

#include "core/DefaultsDocument.h"
#include "core/UUID.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto document = dialgrove::DefaultsDocument::parse(text);
  if (!document) {
    return 0;
  }
  for (const std::string &key : document->keys()) {
    (void)document->boolValue(key);
    (void)document->integerValue(key);
    // Stored identifiers are parsed as UUIDs; a parsed one must survive its own text form.
    if (const auto value = document->stringValue(key)) {
      if (const auto uuid = dialgrove::UUID::parse(*value)) {
        if (dialgrove::UUID::parse(uuid->uuidString()) != uuid) {
          std::abort();
        }
      }
    }
  }
  if (!dialgrove::DefaultsDocument::withinNestingLimit(text)) {
    std::abort();
  }
  const std::string once = document->serialize();
  const auto again = dialgrove::DefaultsDocument::parse(once);
  if (!again || again->serialize() != once) {
    std::abort();
  }
  return 0;
}
