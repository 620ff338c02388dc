/*
 * Checks the table of supported interfaces and the lookups into it. One test walks all models and
 * confirms that the raw value, USB product ID and name each lead back to the same model; the
 * others cover unknown keys and the two text searches, which differ in strictness.
 */
#include "core/Model.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dialgrove {
namespace {

TEST(Model, FactsOfEveryModel) {
  struct Row {
    Model model;
    int raw;
    const char *shortName;
    std::uint16_t pid;
    int preamps, inputs, outputs;
  };
  const std::vector<Row> rows = {
      {Model::solo, 0, "Solo", 0x8218, 1, 2, 2},
      {Model::twoI2, 1, "2i2", 0x8219, 2, 2, 2},
      {Model::fourI4, 2, "4i4", 0x821A, 2, 4, 4},
      {Model::sixteenI16, 3, "16i16", 0x821B, 2, 16, 16},
      {Model::eighteenI16, 4, "18i16", 0x821C, 4, 18, 16},
      {Model::eighteenI20, 5, "18i20", 0x821D, 8, 18, 20},
  };
  // Stops the test on a mismatch, since the loop indexes allModels by the rows of this table. A
  // new model needs a row here, in the same order.
  ASSERT_EQ(allModels.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row &r = rows[i];
    SCOPED_TRACE(r.shortName);
    EXPECT_EQ(allModels[i], r.model);
    EXPECT_EQ(rawValue(r.model), r.raw);
    EXPECT_EQ(modelFromRawValue(r.raw), r.model);
    EXPECT_EQ(shortName(r.model), r.shortName);
    EXPECT_EQ(displayName(r.model), std::string("Scarlett ") + r.shortName + " 4th Gen");
    EXPECT_EQ(usbPID(r.model), r.pid);
    EXPECT_EQ(modelFromUSBPID(r.pid), r.model);
    EXPECT_EQ(preampCount(r.model), r.preamps);
    EXPECT_EQ(inputCount(r.model), r.inputs);
    EXPECT_EQ(outputCount(r.model), r.outputs);
    // modelNamed reverses name(), not shortName(); the lookup of "Solo" further down finds
    // nothing.
    EXPECT_EQ(modelNamed(name(r.model)), r.model);
  }
  EXPECT_EQ(focusriteVendorID, 0x1235);
  EXPECT_EQ(displayName(Model::twoI2), "Scarlett 2i2 4th Gen");
}

TEST(Model, LookupsThatFindNothing) {
  EXPECT_EQ(modelFromRawValue(6), std::nullopt);
  EXPECT_EQ(modelFromRawValue(-1), std::nullopt);
  EXPECT_EQ(modelFromRawValue(256), std::nullopt); // must not wrap to solo
  // The product IDs just above and just below the known range, then the vendor ID, which must not
  // pass for a product.
  EXPECT_EQ(modelFromUSBPID(0x821E), std::nullopt);
  EXPECT_EQ(modelFromUSBPID(0x8217), std::nullopt);
  EXPECT_EQ(modelFromUSBPID(0x1235), std::nullopt);
  EXPECT_EQ(modelNamed("Solo"), std::nullopt);
}

TEST(Model, FromShortNameIgnoresCase) {
  struct Case {
    const char *text;
    std::optional<Model> expected;
  };
  // The whole text must equal a short name: a prefix, a leading blank or an added brand word finds
  // nothing.
  const std::vector<Case> cases = {
      {"SOLO", Model::solo},           {"solo", Model::solo},
      {"18I20", Model::eighteenI20},   {"16i16", Model::sixteenI16},
      {"Scarlett Solo", std::nullopt}, {"", std::nullopt},
      {" 4i4", std::nullopt},          {"4i", std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(modelFromShortName(c.text), c.expected) << c.text;
  }
}

TEST(Model, FromDeviceName) {
  struct Case {
    const char *text;
    std::optional<Model> expected;
  };
  // Here the short name may stand among other words, in any case, but the text must also contain
  // Scarlett.
  const std::vector<Case> cases = {
      {"Focusrite Scarlett 18i20 USB", Model::eighteenI20},
      {"Scarlett 4i4 4th Gen", Model::fourI4},
      {"SCARLETT SOLO", Model::solo},
      {"Scarlett 18i16 4th Gen", Model::eighteenI16},
      {"Scarlett 16i16 4th Gen", Model::sixteenI16},
      {"Focusrite 2i2", std::nullopt}, // model without the word Scarlett
      {"Scarlett 8i6", std::nullopt},
      {"Scarlett", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(modelFromDeviceName(c.text), c.expected) << c.text;
  }
}

} // namespace
} // namespace dialgrove
