#pragma once
// Interface models as the command line writes and reads them: the words a user types ("solo",
// "2i2", "18i20"), the same in every command's output and arguments.

#include "core/Model.h"
#include "core/UTF8Text.h"

#include <optional>
#include <string>

namespace dialgrove::cli {

// "solo", "2i2", "4i4", "16i16", "18i16", "18i20".
inline std::string modelWord(Model model) {
  return UTF8Text::asciiLowercased(shortName(model));
}

// "solo, 2i2, 4i4, 16i16, 18i16, 18i20".
inline std::string modelWords() {
  std::string words;
  for (const Model model : allModels) {
    words += (words.empty() ? "" : ", ") + modelWord(model);
  }
  return words;
}

} // namespace dialgrove::cli
