// The XDG autostart entry: made from the installed template (the built-in copy where none is
// installed), written whole where desktops look for it, removed again; a hidden entry counts as
// off, and a missing configuration folder is an error, not a crash.

#include "platform/linux/LoginItem.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace dialgrove::testing {
namespace {

using platform::linux::LoginItem;

// The comment line before the group and the key after Exec are there to show that the rest of the
// template survives the change.
constexpr const char *installedText = "# installed\n"
                                      "[Desktop Entry]\n"
                                      "Type=Application\n"
                                      "Name=Dialgrove Companion\n"
                                      "Exec=dialgrove-companion\n"
                                      "X-GNOME-Autostart-Delay=2\n";

void writeFile(const std::filesystem::path &file, const std::string &text) {
  std::filesystem::create_directories(file.parent_path());
  // The stream is a temporary, so the file is written out and closed by the end of this statement,
  // before anything reads it.
  std::ofstream(file, std::ios::binary) << text;
}

TEST(LoginItemTest, WritesTheInstalledTemplateAndRemovesIt) {
  TempFolder root;
  // An install below a prefix: bin/ and share/ beside each other.
  const auto executable = root.path() / "opt/dial grove/bin/dialgrove-companion";
  // The share folder is taken relative to the folder of the executable. Paths compare by their
  // parts, so "bin/../share" wouldn't match: the result has to come back with the ".." resolved.
  // The file doesn't exist yet at this point.
  const auto installed =
      LoginItem::installedTemplate(executable, "../share", "dialgrove-companion");
  EXPECT_EQ(installed,
            root.path() /
                "opt/dial grove/share/dialgrove-companion/autostart/dialgrove-companion.desktop");
  writeFile(installed, installedText);

  const auto home = root.path() / "config";
  // The built-in text differs from the installed one, so the comparison below also shows which of
  // the two was used.
  LoginItem item(home, "dialgrove-companion", executable,
                 {installed, "[Desktop Entry]\nX=built-in\n"});
  EXPECT_FALSE(item.isEnabled());
  ASSERT_TRUE(item.setEnabled(true));
  const auto entry = home / "autostart" / "dialgrove-companion.desktop";
  ASSERT_EQ(item.entryPath(), entry);
  EXPECT_EQ(readFile(entry), "# installed\n[Desktop Entry]\nType=Application\n"
                             "Name=Dialgrove Companion\nExec=\"" +
                                 executable.string() + "\"\nX-GNOME-Autostart-Delay=2\n");
  EXPECT_TRUE(item.isEnabled());

  ASSERT_TRUE(item.setEnabled(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(item.isEnabled());
  EXPECT_TRUE(item.setEnabled(false)); // already off
}

// A build tree has no installed template; one that is damaged or no desktop entry is passed over
// for the built-in copy, and a built-in copy that is none still gives an entry that starts us.
TEST(LoginItemTest, FallsBackToTheBuiltInCopy) {
  TempFolder root;
  const auto installed = root.path() / "share/x/autostart/x.desktop";
  const std::string builtIn = "[Desktop Entry]\nName=built-in\nExec=x\n";
  struct Case {
    const char *name;
    std::optional<std::string> installedContent;
    std::string builtIn;
    std::string expected;
  };
  // The "\x7f" stands apart from "ELF" because a hex escape would take in the E as another digit.
  // The "too large" text is a proper entry of 102418 bytes, so only its size can rule it out. In
  // the last case neither text is usable, and the entry is built from the name and the program
  // alone.
  const Case cases[] = {
      {"not installed", std::nullopt, builtIn, "[Desktop Entry]\nName=built-in\nExec=\"/bin/x\"\n"},
      {"not an entry",
       std::string("\x7f"
                   "ELF\x02\x01"),
       builtIn, "[Desktop Entry]\nName=built-in\nExec=\"/bin/x\"\n"},
      {"empty", std::string(), builtIn, "[Desktop Entry]\nName=built-in\nExec=\"/bin/x\"\n"},
      {"too large", "[Desktop Entry]\n#" + std::string(100 * 1024, 'x') + "\n", builtIn,
       "[Desktop Entry]\nName=built-in\nExec=\"/bin/x\"\n"},
      {"neither", std::nullopt, "junk",
       "[Desktop Entry]\nType=Application\nName=x\nExec=\"/bin/x\"\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the file of the case before; otherwise "neither" would still find the oversized
    // one. A file that isn't there is no error.
    std::filesystem::remove(installed);
    if (c.installedContent)
      writeFile(installed, *c.installedContent);
    LoginItem item(root.path() / "config", "x", "/bin/x", {installed, c.builtIn});
    EXPECT_EQ(item.entryText(), c.expected);
  }
}

TEST(LoginItemTest, ReplacesOnlyTheProgramOfTheEntrysExecLine) {
  struct Case {
    const char *name;
    const char *templateText;
    std::optional<std::string> expected;
  };
  // In "quoted program" the file holds two backslashes before the inner quote. The entry's string
  // escaping turns them into one, which then escapes the quote, so the program ends only at the
  // quote after x and -v is kept. An added Exec goes at the end of its own group, before the next
  // header, and leaves the action's Exec alone. The last three have no result because the first
  // line that is neither blank nor a comment has to be the [Desktop Entry] header.
  const Case cases[] = {
      {"arguments kept", "[Desktop Entry]\nExec=old --tray %U\n",
       "[Desktop Entry]\nExec=\"/a b/x\" --tray %U\n"},
      {"quoted program", "[Desktop Entry]\nExec=\"/old \\\\\"dir/x\" -v\n",
       "[Desktop Entry]\nExec=\"/a b/x\" -v\n"},
      {"added where missing", "[Desktop Entry]\nName=n\n[Desktop Action quit]\nExec=q\n",
       "[Desktop Entry]\nName=n\nExec=\"/a b/x\"\n[Desktop Action quit]\nExec=q\n"},
      {"added at the end", "[Desktop Entry]\nName=n", "[Desktop Entry]\nName=n\nExec=\"/a b/x\"\n"},
      {"only the first of two", "[Desktop Entry]\nExec=a\nExec=b\n",
       "[Desktop Entry]\nExec=\"/a b/x\"\n"},
      {"line ends made plain", "# c\r\n\r\n[Desktop Entry]\r\nExec=old\r\n",
       "# c\n\n[Desktop Entry]\nExec=\"/a b/x\"\n"},
      {"TryExec left alone", "[Desktop Entry]\nTryExec=old\nExec=old\n",
       "[Desktop Entry]\nTryExec=old\nExec=\"/a b/x\"\n"},
      {"empty", "", std::nullopt},
      {"key before the group", "Name=n\n[Desktop Entry]\n", std::nullopt},
      {"another group first", "[Other]\n[Desktop Entry]\nExec=x\n", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoginItem::entryFromTemplate(c.templateText, "/a b/x"), c.expected);
  }
}

TEST(LoginItemTest, QuotesTheExecutableAndHonoursHidden) {
  const auto text = LoginItem::entryFromTemplate("[Desktop Entry]\n", "/a/$b`c\"d%e\\f");
  ASSERT_TRUE(text);
  // In the entry itself the dollar sign, backtick and double quote each get one backslash. The
  // percent sign is doubled, since a single one starts a field code, and the path's one backslash
  // becomes four.
  EXPECT_NE(text->find("Exec=\"/a/\\$b\\`c\\\"d%%e\\\\\\\\f\"\n"), std::string::npos) << *text;

  TempFolder home;
  LoginItem item(home.path(), "x", "/bin/x", {});
  std::filesystem::create_directories(home.path() / "autostart");
  // The file is in the right place, so a check that only looked for its existence would report it
  // as on.
  std::ofstream(home.path() / "autostart" / "x.desktop") << "[Desktop Entry]\nHidden=true\n";
  EXPECT_FALSE(item.isEnabled());
}

TEST(LoginItemTest, WithoutAConfigurationFolderEveryChangeFails) {
  LoginItem item(std::nullopt, "x", "/bin/x", {});
  EXPECT_FALSE(item.isEnabled());
  auto result = item.setEnabled(true);
  // An ASSERT, as the error text read next is there only if the change failed.
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

} // namespace
} // namespace dialgrove::testing
