// `dialgrove usb` on this machine's real device list: it must run and print one valid JSON line
// whatever is attached, nothing included; with --watch, the same line, and one per change.

#include "RunCli.h"

#include "core/Model.h"
#include "core/UTF8Text.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace dialgrove {
namespace {

using testing::runDialgrove;

TEST(USBCli, PrintsTheDetectedInterfacesAsJSON) {
  const auto r = runDialgrove({"usb"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto outLines = testing::lines(r.out);
  ASSERT_EQ(outLines.size(), 1u) << r.out;
  const nlohmann::json j = nlohmann::json::parse(outLines.front(), nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  ASSERT_TRUE(j.is_object());

  ASSERT_TRUE(j.contains("interfaces") && j["interfaces"].is_array());
  for (const nlohmann::json &i : j["interfaces"]) {
    ASSERT_TRUE(i["model"].is_string()) << i;
    // The word sync and puck adopt --model take ("2i2"), not the name in the code ("twoI2").
    const auto model = modelFromShortName(i["model"].get<std::string>());
    ASSERT_TRUE(model) << i;
    EXPECT_EQ(i["model"], UTF8Text::asciiLowercased(shortName(*model))) << i;
    EXPECT_TRUE(i["displayName"].is_string()) << i;
    const bool fromUSB = i["source"] == "usb";
    EXPECT_TRUE(fromUSB || i["source"] == "audio") << i;
    EXPECT_TRUE(fromUSB ? i["registryID"].is_number_unsigned() : i["registryID"].is_null()) << i;
  }
  ASSERT_TRUE(j.contains("connectedInterface"));
  if (j["interfaces"].empty()) {
    EXPECT_TRUE(j["connectedInterface"].is_null());
  } else {
    EXPECT_EQ(j["connectedInterface"], j["interfaces"][0]["model"]);
  }
  ASSERT_TRUE(j.contains("connectedAudioDeviceID"));
  EXPECT_TRUE(j["connectedAudioDeviceID"].is_null() ||
              j["connectedAudioDeviceID"].get<std::string>().starts_with("hw:CARD="));
}

TEST(USBCli, WatchPrintsTheSameLineAndStaysForItsSeconds) {
  const auto once = runDialgrove({"usb"});
  const auto watched = runDialgrove({"usb", "--watch", "--seconds", "0.3"});
  ASSERT_EQ(watched.status, 0) << watched.err;
  // Nothing is plugged while it runs (the lab plugs devices into a watch).
  EXPECT_EQ(testing::lines(watched.out), testing::lines(once.out));
}

TEST(USBCli, TakesNoArgumentsAndAPositiveTime) {
  struct Case {
    std::vector<std::string> args;
  };
  for (const Case &c : {Case{{"usb", "extra"}}, Case{{"usb", "--watch", "--seconds", "0"}},
                        Case{{"usb", "--watch", "--seconds", "soon"}}}) {
    const auto r = runDialgrove(c.args);
    EXPECT_NE(r.status, 0) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
  }
}

} // namespace
} // namespace dialgrove
