#include "core/PuckNameMatcher.h"

#include "core/UTF8Text.h"

#include <string>

namespace dialgrove::PuckNameMatcher {

bool isKnownPuckName(std::string_view name) {
  // The brand words are ASCII, so ASCII lowering is enough to find them.
  std::string folded;
  folded.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const UTF8Text::Scalar s = UTF8Text::decodeAt(name, i);
    const bool drop =
        s.valid && (UTF8Text::isWhitespaceOrNewline(s.value) || s.value == U'-' || s.value == U'_');
    if (!drop) {
      folded.append(name.substr(i, s.length));
    }
    i += s.length;
  }
  folded = UTF8Text::asciiLowercased(folded);
  return folded.find("tessalumen") != std::string::npos ||
         folded.find("zerintx") != std::string::npos;
}

} // namespace dialgrove::PuckNameMatcher
