// The XDG autostart entry: written whole where desktops look for it, removed again, a hidden
// entry counts as off, and a missing configuration folder is an error, not a crash.

#include "platform/linux/LoginItem.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dialgrove::testing {
namespace {

TEST(LoginItemTest, WritesAndRemovesTheAutostartEntry) {
  TempFolder home;
  platform::linux::LoginItem item(home.path(), "dialgrove-companion",
                                  "/opt/dial grove/bin/dialgrove-companion");
  EXPECT_FALSE(item.isEnabled());
  ASSERT_TRUE(item.setEnabled(true));
  const auto entry = home.path() / "autostart" / "dialgrove-companion.desktop";
  ASSERT_EQ(item.entryPath(), entry);
  const std::string text = readFile(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=\"/opt/dial grove/bin/dialgrove-companion\"\n"), std::string::npos);
  EXPECT_TRUE(item.isEnabled());

  ASSERT_TRUE(item.setEnabled(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(item.isEnabled());
  EXPECT_TRUE(item.setEnabled(false)); // already off
}

TEST(LoginItemTest, QuotesTheExecutableAndHonoursHidden) {
  const auto text = platform::linux::LoginItem::entryText("/a/$b`c\"d%e");
  EXPECT_NE(text.find("Exec=\"/a/\\$b\\`c\\\"d%%e\"\n"), std::string::npos) << text;

  TempFolder home;
  platform::linux::LoginItem item(home.path(), "x", "/bin/x");
  std::filesystem::create_directories(home.path() / "autostart");
  std::ofstream(home.path() / "autostart" / "x.desktop") << "[Desktop Entry]\nHidden=true\n";
  EXPECT_FALSE(item.isEnabled());
}

TEST(LoginItemTest, WithoutAConfigurationFolderEveryChangeFails) {
  platform::linux::LoginItem item(std::nullopt, "x", "/bin/x");
  EXPECT_FALSE(item.isEnabled());
  auto result = item.setEnabled(true);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

} // namespace
} // namespace dialgrove::testing
