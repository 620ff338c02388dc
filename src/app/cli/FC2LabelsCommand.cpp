// dialgrove fc2 labels FILE [--product-id N]: the knob labels that a Focusrite Control 2 settings
// file gives, as one JSON object keyed "kind:index".

#include "app/cli/Cli.h"
#include "app/cli/InputFile.h"
#include "companion/FC2SettingsWatcher.h"
#include "core/FC2SettingsParser.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dialgrove::cli {

namespace {

// Turns a settings file into one JSON line of knob labels. CLI11 stores the raw text of the
// arguments in a struct that the options and the callback share, and the callback notes whether a
// product id was given. runLabels then checks that id before it opens the file, so a bad id is
// reported even when the file is missing too. Nothing is printed until both have passed, and the
// code relies on fail not returning.
struct LabelsArguments {
  std::string file;
  std::string productID;
  bool hasProductID = false;
};

constexpr std::string_view labelsCommand = "fc2 labels";

void runLabels(const LabelsArguments &args) {
  std::optional<std::int64_t> productID;
  if (args.hasProductID) {
    productID = FC2SettingsParser::parseDecimal(args.productID);
    if (!productID)
      fail(labelsCommand, "--product-id must be a decimal integer, not \"" + args.productID + "\"");
  }
  std::string error;
  const auto bytes =
      readWholeFile(args.file, FC2SettingsWatcher::maxFileBytes,
                    "the companion reads no larger Focusrite Control 2 settings file", error);
  if (!bytes)
    fail(labelsCommand, "cannot read " + args.file + ": " + error);

  // The map is ordered by kind, then index, which is the order the keys are printed in.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order; a sorting object would compare keys as text and put "0:10"
  // before "0:2". No labels at all gives {}.
  for (const auto &[target, text] : FC2SettingsParser::labels(*bytes, productID))
    out[std::to_string(target.kind) + ":" + std::to_string(target.index)] = text;
  // The replace handler matters because dump would otherwise throw on a label that is not valid
  // UTF-8.
  std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

} // namespace

void registerFC2LabelsCommand(CLI::App &app) {
  CLI::App &fc2 = group(app, "fc2", "Focusrite Control 2: its server, its settings file");
  // The callback's copy of this pointer keeps the strings alive until parsing, after this function
  // has returned.
  auto args = std::make_shared<LabelsArguments>();
  CLI::App *labels = fc2.add_subcommand(
      "labels", "Print the knob labels of a Focusrite Control 2 settings file as one JSON object, "
                "keys \"kind:index\" (kind 0 = volume strip, 1 = analogue input), sorted by kind "
                "and index. Malformed XML gives the labels of the devices read before the fault.");
  labels->add_option("FILE", args->file, "The settings file (XML)")->required();
  CLI::Option *productOption = labels->add_option(
      "--product-id", args->productID,
      "USB product id of the interface whose names to use (decimal); without it, "
      "or when no device has it, the first device is used");
  labels->callback([args, productOption] {
    // The count is known only once parsing is done, so it is read here and not at registration.
    args->hasProductID = productOption->count() > 0;
    runLabels(*args);
  });
}

} // namespace dialgrove::cli
