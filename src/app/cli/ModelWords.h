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

// A model as the user names it: its word ("4i4"), its name in the code ("fourI4") or its raw
// value ("2").
inline std::optional<Model> modelFromWord(const std::string &text) {
  if (auto m = modelFromShortName(text)) {
    return m;
  }
  if (auto m = modelNamed(text)) {
    return m;
  }
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
    return modelFromRawValue(text[0] - '0');
  }
  return std::nullopt;
}

} // namespace dialgrove::cli
