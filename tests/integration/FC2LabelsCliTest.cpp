// `dialgrove fc2 labels FILE` as a user runs it against settings files on disk.

#include "RunCli.h"
#include "TempFolder.h"

#include <filesystem>
#include <string>

namespace dialgrove {
namespace {

using testing::runDialgrove;

// Runs the command on this document, on cut or foreign content and on paths it must refuse, and
// compares the printed JSON map or the error. Content that breaks off still ends with 0 and prints
// what counts as read, down to `{}`; an unreadable or oversized file or a malformed product id
// ends with 1 and an empty stdout. The entries are out of id order, and some have no name, so
// sorting and default names show in the result. The output entry named `Never` must not turn up in
// any map.
constexpr const char *settings = R"(<?xml version="1.0" encoding="UTF-8"?>
<Settings>
  <Devices>
    <Device productId="33305" serialNumber="S2I2">
      <Inputs>
        <MonoEntry inputId="1537" customName="Alt"/>
        <MonoEntry inputId="129"/>
        <MonoEntry inputId="135" customName="Eight"/>
        <MonoEntry inputId="128" customName=" Vox &quot;1&quot; "/>
        <MonoEntry inputId="1536"/>
      </Inputs>
      <Outputs><MonoEntry outputId="128" customName="Never"/></Outputs>
    </Device>
    <Device productId="33313">
      <Inputs><MonoEntry inputId="774" customName="Guitar"/></Inputs>
    </Device>
  </Devices>
</Settings>
)";

TEST(FC2LabelsCli, PrintsTheLabelMapSortedByKindThenIndex) {
  testing::TempFolder folder;
  const auto file = folder.path() / "settings.xml";
  testing::writeFile(file, settings);

  // Keys are kind:index. Input 128 gives both `0:1` and `1:0`, its name trimmed and its `&quot;`
  // decoded; 135 gives `0:8` and `1:7`. Input 129 has no custom name and gets the defaults `AN 2`
  // and `IN 2`. Input 1537 gives only `0:0`, and the unnamed 1536 adds nothing.
  const std::string first = R"({"0:0":"Alt","0:1":"Vox \"1\"","0:2":"AN 2","0:8":"Eight",)"
                            R"("1:0":"Vox \"1\"","1:1":"IN 2","1:7":"Eight"})"
                            "\n";
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, first},
      {{"--product-id", "33305"}, first},
      {{"--product-id", "33313"}, "{\"0:1\":\"Guitar\",\"1:0\":\"Guitar\"}\n"},
      {{"--product-id=-1"}, first}, // no such device: the first one
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"fc2", "labels", file.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = runDialgrove(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out) << c.options.size();
  }
}

TEST(FC2LabelsCli, DamagedOrEmptyFilesGiveWhatWasReadBeforeTheFault) {
  testing::TempFolder folder;
  const std::string full = settings;
  struct Case {
    std::string content;
    std::string out;
  };
  // The offset + 10 keeps `<Inputs><M`, so the requested device 33313 has no entry yet and the
  // first device is printed instead. The first 200 characters end inside the second entry, after
  // the whole `Alt` entry, yet the result is `{}`: entries of a device that is not complete are
  // not printed.
  const std::vector<Case> cases = {
      // Cut inside the second device: the first device is complete.
      {full.substr(0, full.find("<Inputs><MonoEntry inputId=\"774\"") + 10),
       R"({"0:0":"Alt","0:1":"Vox \"1\"","0:2":"AN 2","0:8":"Eight","1:0":"Vox \"1\"","1:1":"IN 2","1:7":"Eight"})"
       "\n"},
      {full.substr(0, 200), "{}\n"},
      {"", "{}\n"},
      {"\x89PNG\r\n\x1a\n", "{}\n"},
  };
  for (const Case &c : cases) {
    const auto file = folder.path() / "damaged.xml";
    testing::writeFile(file, c.content);
    const auto r = runDialgrove({"fc2", "labels", file.string(), "--product-id", "33313"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.content;
  }
}

TEST(FC2LabelsCli, UnreadableFileOrBadProductIDFails) {
  testing::TempFolder folder;
  const auto file = folder.path() / "settings.xml";
  testing::writeFile(file, settings);
  const auto huge = folder.path() / "huge.xml";
  testing::writeFile(huge, settings);
  // Growing the file keeps the valid XML at its start and pads it with zeros to one byte over 16
  // MiB, so the size alone is what gets it refused.
  std::filesystem::resize_file(huge, 16 * 1024 * 1024 + 1);
  struct Case {
    std::vector<std::string> args;
    std::string errorPart;
  };
  // 0x8219 is 33305, a device that exists, but the option takes decimal only. A parser that stops
  // at the first bad character would read 0 and 12 from these two values. `/dev/zero` reports no
  // useful size, so the limit has to hold while reading.
  const std::vector<Case> cases = {
      {{"fc2", "labels", (folder.path() / "missing.xml").string()}, "No such file"},
      {{"fc2", "labels", folder.path().string()}, "Is a directory"},
      {{"fc2", "labels", file.string(), "--product-id", "0x8219"}, "--product-id"},
      {{"fc2", "labels", file.string(), "--product-id", "12 "}, "--product-id"},
      // Bounded as the settings watcher is: never read whole, however large or endless.
      {{"fc2", "labels", huge.string()}, "holds more than 16 MiB"},
      {{"fc2", "labels", "/dev/zero"}, "cannot read /dev/zero: it holds more than 16 MiB"},
  };
  for (const Case &c : cases) {
    const auto r = runDialgrove(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("dialgrove fc2 labels: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
  }
}

} // namespace
} // namespace dialgrove
