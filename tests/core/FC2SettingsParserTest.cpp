/*
 * Checks how an XML settings document becomes devices with input and output entries, and how the
 * input entries of one device become labels for analogue inputs and volume strips. The tests go
 * through the stages separately (identifiers to targets, number parsing, device parsing, name
 * shortening) and then through labels, which runs from the XML text to the finished map. Two
 * helpers wrap a list of input elements in a minimal document, so that the label tests show just
 * the entries that matter.
 */
#include "core/FC2SettingsParser.h"

#include "core/BLEMIDIHostEncoder.h"
#include "core/UTF8Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dialgrove {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of the
// type it prints. The casts make the fields print as numbers even if they are character-sized.
void PrintTo(const PuckLabelTarget &t, std::ostream *os) {
  *os << "(" << int(t.kind) << ", " << int(t.index) << ")";
}

namespace FC2SettingsParser {
// Tells a missing stereo name from an empty one, which would otherwise look the same in a failure
// message.
void PrintTo(const Entry &e, std::ostream *os) {
  *os << "Entry(" << e.inputID << ", \"" << e.customName << "\", "
      << (e.stereoName ? "\"" + *e.stereoName + "\"" : std::string("absent")) << ")";
}
} // namespace FC2SettingsParser

namespace {

namespace p = FC2SettingsParser;
using T = PuckLabelTarget;

// One device whose Inputs section holds the given elements.
std::string deviceWithInputs(const std::string &inputs) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings><Devices><Device productId=\"100\">"
         "<Inputs>" +
         inputs + "</Inputs></Device></Devices></Settings>";
}

// Passes no product ID, so the single device in the document is the one used.
p::LabelMap labelsOf(const std::string &inputs) {
  return p::labels(deviceWithInputs(inputs), std::nullopt);
}

TEST(FC2SettingsParser, LabelTargetsOfSourceIdentifiers) {
  struct Case {
    std::int64_t id;
    std::vector<T> targets;
  };
  // Strip 0 belongs to 1536 and 1537, so an analogue input's strip number is one more than its
  // input index: 129 is 128 + 1 and gives input 1 and strip 2. 774 and 775 lead to the same
  // targets as 128 and 129. For the masked cases, 0x1080 leaves 0x080, which is 128, and 0x1601
  // leaves 0x601, which is 1537.
  const std::vector<Case> cases = {
      {128, {T::analogueInput(0), T::volumeStrip(1)}},
      {129, {T::analogueInput(1), T::volumeStrip(2)}},
      {135, {T::analogueInput(7), T::volumeStrip(8)}},
      {136, {}}, // analogue input 9 has no slot
      {127, {}},
      {774, {T::analogueInput(0), T::volumeStrip(1)}},
      {775, {T::analogueInput(1), T::volumeStrip(2)}},
      {773, {}},
      {776, {}},
      {1536, {T::volumeStrip(0)}},
      {1537, {T::volumeStrip(0)}},
      {1538, {}},
      {0x1080, {T::analogueInput(0), T::volumeStrip(1)}}, // only the low twelve bits are looked at
      {0x1601, {T::volumeStrip(0)}},
      {1535, {}},
      {0, {}},
      {-1, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(p::labelTargets(c.id), c.targets) << c.id;
  EXPECT_TRUE(p::isMixerAnalogueStrip(p::mixerStripBase + p::mixerStripFirstAnalogue));
  EXPECT_TRUE(p::isMixerAnalogueStrip(775));
  EXPECT_FALSE(p::isMixerAnalogueStrip(776));
  // 128 has the same targets as 774 but is not a mixer strip. The difference matters when both
  // name the same slot.
  EXPECT_FALSE(p::isMixerAnalogueStrip(128));
}

// Kind 1 counts from one, so index 7 is "IN 8", and index 255 must reach 256 without wrapping in a
// byte. Kind 0 shows its index unchanged, because strip 3 already stands for the third analogue
// input, and its index 0 is the playback strip. An unknown kind such as 9 is labelled like kind 0.
TEST(FC2SettingsParser, DefaultLabels) {
  EXPECT_EQ(p::defaultLabel({1, 0}), "IN 1");
  EXPECT_EQ(p::defaultLabel({1, 7}), "IN 8");
  EXPECT_EQ(p::defaultLabel({1, 255}), "IN 256");
  EXPECT_EQ(p::defaultLabel({0, 0}), "PLAYBACK");
  EXPECT_EQ(p::defaultLabel({0, 3}), "AN 3");
  EXPECT_EQ(p::defaultLabel({9, 0}), "PLAYBACK");
  EXPECT_EQ(p::defaultLabel({9, 2}), "AN 2");
}

TEST(FC2SettingsParser, DecimalAttributes) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  // One optional sign and then digits must make up the whole text. A value outside the 64-bit
  // range gives nothing rather than the nearest limit. INT64_MIN has to be accepted although its
  // magnitude is one more than INT64_MAX, so building the positive number first and negating it
  // would overflow.
  const std::vector<Case> cases = {
      {"100", 100},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(p::parseDecimal(c.text), c.value) << '"' << c.text << '"';
}

// An entry counts only inside a section of a device. It may take its ID from outputId when inputId
// is absent, as 131 does, but not when inputId is present and unreadable. Element names must match
// exactly, in letter case and without a prefix.
TEST(FC2SettingsParser, ParsesDevicesSectionsAndEntries) {
  const std::string xml = R"(<?xml version="1.0"?>
<Settings>
  <MonoEntry inputId="1" customName="outside any device"/>
  <Device productId="+33" serialNumber="S-1">
    <MonoEntry inputId="2" customName="outside any section"/>
    <Inputs>
      <MonoEntry inputId="130" customName="Bass &amp; Drums"/>
      <MonoEntry outputId="131"/>
      <MonoEntry inputId="x" outputId="132" customName="bad id, not replaced by outputId"/>
      <MonoEntry customName="no id"/>
      <StereoEntry customName="Keys">
        <MonoEntry inputId="128"/>
        <MonoEntry inputId="129" customName="Right"/>
      </StereoEntry>
      <MonoEntry inputId="133"/>
      <monoentry inputId="134" customName="wrong letter case"/>
      <x:MonoEntry inputId="135" customName="prefixed"/>
    </Inputs>
    <Outputs><MonoEntry outputId="1536" customName="Speakers"/></Outputs>
  </Device>
  <Device productId="0x10"><Inputs/></Device>
  <device productId="7"/>
</Settings>)";
  const auto devices = p::parseDevices(xml);
  // The lower-case device element does not count, while the one with the unreadable product ID
  // "0x10" is kept without an ID.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].productID, 33);
  EXPECT_EQ(devices[0].serialNumber, "S-1");
  // The pair's name goes to both channels inside it, even to 129, which has its own name, and ends
  // with the closing tag: 133 comes later and has none. Choosing between the two names is left to
  // the label step.
  const std::vector<p::Entry> inputs = {
      {130, "Bass & Drums", std::nullopt},
      {131, "", std::nullopt},
      {128, "", "Keys"},
      {129, "Right", "Keys"},
      {133, "", std::nullopt},
  };
  EXPECT_EQ(devices[0].inputs, inputs);
  // The extra parentheses keep the preprocessor from splitting the braces at their commas into
  // more macro arguments.
  EXPECT_EQ(devices[0].outputs, (std::vector<p::Entry>{{1536, "Speakers", std::nullopt}}));
  EXPECT_EQ(devices[1].productID, std::nullopt);
  EXPECT_EQ(devices[1].serialNumber, std::nullopt);
  EXPECT_TRUE(devices[1].inputs.empty());
}

TEST(FC2SettingsParser, MalformedXMLKeepsTheDevicesFinishedBeforeTheFault) {
  const std::string first = R"(<Settings><Device productId="1"><Inputs>)"
                            R"(<MonoEntry inputId="128" customName="Vox"/></Inputs></Device>)";
  // In each case the first device is closed before the fault and the second is still open, so
  // exactly one device may come out. A device therefore counts from its closing tag, not from its
  // opening one.
  const std::vector<std::string> broken = {
      first + R"(<Device productId="2"><Inputs><MonoEntry inputId="129" custo)",   // cut short
      first + R"(<Device productId="2"><Inputs></Outputs></Device></Settings>)",   // bad nesting
      first + R"(<Device productId="2" productId="3"></Device></Settings>)",       // dup attr
      first + "<Device productId=\"2\"><Inputs>\x01</Inputs></Device></Settings>", // bad char
  };
  for (const std::string &xml : broken) {
    const auto devices = p::parseDevices(xml);
    ASSERT_EQ(devices.size(), 1u) << xml;
    EXPECT_EQ(devices[0].productID, 1);
    // Asks for product 2, whose device was never finished, so the choice falls back to the first
    // device and its labels.
    EXPECT_EQ(p::labels(xml, 2),
              (p::LabelMap{{T::analogueInput(0), "Vox"}, {T::volumeStrip(1), "Vox"}}))
        << xml;
  }
  // With no finished device the result is empty, including for a device element that is opened and
  // never closed.
  for (const std::string &junk :
       {std::string(), std::string("not xml"), std::string("<Device productId=\"1\">"),
        std::string("\xFF\xFE<")}) {
    EXPECT_TRUE(p::parseDevices(junk).empty());
    EXPECT_TRUE(p::labels(junk, std::nullopt).empty());
  }
}

// The file fed in pieces of any size reads as the file fed whole, faults included.
TEST(FC2SettingsParser, AFileFedInPiecesReadsAsAWholeOne) {
  // The second device stands after the closed root element and also breaks off inside an
  // attribute, so parsing ends in a fault after one finished device.
  const std::string xml =
      deviceWithInputs(
          R"(<MonoEntry inputId="128" customName="Vox &amp; Caf&#xE9;"/>)"
          R"(<StereoEntry customName="Keys"><MonoEntry inputId="130"/></StereoEntry>)") +
      R"(<Device productId="7"><Inputs><MonoEntry inputId="129" custo)";
  const auto whole = p::parseDevices(xml);
  ASSERT_EQ(whole.size(), 1u);
  // Pieces of one byte split tags, attribute values and the references for the ampersand and the
  // accented letter. Pieces of seven cut at changing places, and the last size feeds the text in
  // one go.
  for (const std::size_t size : {std::size_t{1}, std::size_t{7}, xml.size()}) {
    SCOPED_TRACE(size);
    p::DeviceReader reader;
    for (std::size_t at = 0; at < xml.size(); at += size)
      reader.feed(std::string_view(xml).substr(at, size));
    EXPECT_EQ(reader.finish(), whole);
  }
  p::DeviceReader stopped;
  // The mismatched closing tag is a fault, and feed reports it by returning false. The next piece
  // would be fine by itself, but the reader stays stopped and takes no device from it.
  EXPECT_FALSE(stopped.feed("<a></b>"));
  EXPECT_FALSE(stopped.feed("<Device/>"));
  EXPECT_TRUE(stopped.finish().empty());
}

// A name of any length is kept only as far as a label can show it, and the label the knob gets
// is the one the whole name would give.
TEST(FC2SettingsParser, NamesAreKeptOnlyAsFarAsALabelCanShowThem) {
  // Three letters and thirteen no-break spaces make 16 characters but 29 bytes in UTF-8. The X
  // appended below is thus the 17th character, which shows that the limit counts characters, not
  // bytes.
  std::string noBreak = "Vox";
  for (int i = 0; i < 13; ++i)
    noBreak += "\u00A0";
  // Leading white space is dropped before counting, and then 17 characters are normally kept:
  // "Lead Vocal Microp". A run of spaces at that point is kept up to the next visible character,
  // which makes "Lead Vocal", ten spaces and X 21 characters long. Cutting inside the run would
  // leave spaces at the end for trimming to remove, although in the whole name they stand in the
  // middle, and the label could come out different.
  const struct {
    const char *what;
    std::string name;
    std::string kept;
  } cases[] = {
      {"short", "Vox", "Vox"},
      {"long", "  Lead Vocal Microphone 1", "Lead Vocal Microp"},
      {"white space first", std::string(1000, ' ') + "Vox", "Vox"},
      {"spaces at the cut", "Lead Vocal" + std::string(10, ' ') + "X" + std::string(5000, 'y'),
       "Lead Vocal" + std::string(10, ' ') + "X"},
      {"no-break spaces at the cut", noBreak + "X and more", noBreak + "X"},
      {"a megabyte", std::string(1 << 20, 'x'), std::string(17, 'x')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(p::boundedName(c.name), c.kept);
    // Trimming and then sanitizing the shortened name must give the same label as doing so with
    // the full one. This is the condition that makes shortening during parsing harmless to the
    // result.
    EXPECT_EQ(BLEMIDIHostEncoder::sanitizeLabel(UTF8Text::trimWhitespaceAndNewlines(c.kept)),
              BLEMIDIHostEncoder::sanitizeLabel(UTF8Text::trimWhitespaceAndNewlines(c.name)));
  }
  // Control characters take no room on the knob, but a name never keeps more than this.
  const std::string controls = "A" + std::string(1000, '\x01') + "B";
  // The two visible characters do not reach the character limit, so the byte limit is what ends
  // this name.
  EXPECT_EQ(p::boundedName(controls).size(), p::maxNameBytes);

  // Four megabytes in each of the two name attributes. Both fields of the parsed entry must
  // already be short, so the limit applies while parsing and not just when labels are made.
  const std::string huge(4 << 20, 'N');
  const auto devices = p::parseDevices(
      deviceWithInputs(R"(<StereoEntry customName=")" + huge + R"("><MonoEntry inputId="128" )" +
                       R"(customName=")" + huge + R"("/></StereoEntry>)"));
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_EQ(devices[0].inputs.size(), 1u);
  EXPECT_EQ(devices[0].inputs[0].customName.size(), 17u);
  EXPECT_EQ(devices[0].inputs[0].stereoName->size(), 17u);
  // The channel's own name is used, and resolveLabels passes its 17 characters on without
  // shortening them further.
  EXPECT_EQ(p::resolveLabels(devices[0]).at(T::analogueInput(0)), std::string(17, 'N'));
}

TEST(FC2SettingsParser, ReadsOtherEncodingsTheDocumentDeclares) {
  // The lone byte 0xE9 is not valid UTF-8 and reads as an accented e only under the declared
  // encoding. The label comes out in UTF-8, where that letter takes two bytes.
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><S><Device><Inputs>"
      "<MonoEntry inputId=\"128\" customName=\"Caf\xE9\"/></Inputs></Device></S>";
  EXPECT_EQ(p::labels(latin1, std::nullopt).at(T::analogueInput(0)), "Caf\u00E9");
}

// A channel takes its own name first, then the name of its stereo pair, then the default label of
// each target. Names are trimmed before they are judged empty, so a channel named with a single
// space falls through to its pair's name "Keys". The line break is written as a character
// reference because XML turns a literal one inside an attribute into a plain space.
TEST(FC2SettingsParser, ResolvesNamesDefaultsAndStereoPairs) {
  // Named and unnamed analogue inputs.
  EXPECT_EQ(labelsOf(R"(<MonoEntry inputId="129"/><MonoEntry inputId="128" customName="Vox"/>)"),
            (p::LabelMap{{T::analogueInput(0), "Vox"},
                         {T::volumeStrip(1), "Vox"},
                         {T::analogueInput(1), "IN 2"},
                         {T::volumeStrip(2), "AN 2"}}));
  // White space and line breaks around a name are dropped; only white space counts as no name.
  EXPECT_EQ(labelsOf("<MonoEntry inputId=\"128\" customName=\"  \"/>"
                     "<MonoEntry inputId=\"129\" customName=\"&#10; Kick\t&#xA0;\"/>"),
            (p::LabelMap{{T::analogueInput(0), "IN 1"},
                         {T::volumeStrip(1), "AN 1"},
                         {T::analogueInput(1), "Kick"},
                         {T::volumeStrip(2), "Kick"}}));
  // A stereo pair names its channels that have no name of their own.
  EXPECT_EQ(labelsOf(R"(<StereoEntry customName=" Keys "><MonoEntry inputId="130" customName=" "/>)"
                     R"(<MonoEntry inputId="131" customName="Organ"/></StereoEntry>)"
                     R"(<StereoEntry customName="  "><MonoEntry inputId="132"/></StereoEntry>)"
                     R"(<MonoEntry inputId="133"/>)"),
            (p::LabelMap{{T::analogueInput(2), "Keys"},
                         {T::volumeStrip(3), "Keys"},
                         {T::analogueInput(3), "Organ"},
                         {T::volumeStrip(4), "Organ"},
                         {T::analogueInput(4), "IN 5"},
                         {T::volumeStrip(5), "AN 5"},
                         {T::analogueInput(5), "IN 6"},
                         {T::volumeStrip(6), "AN 6"}}));
  // Sources outside the table, and every output, give nothing.
  EXPECT_TRUE(labelsOf(R"(<MonoEntry inputId="136" customName="Nine"/>)"
                       R"(<MonoEntry inputId="0" customName="Zero"/>)")
                  .empty());
  // 128 and 1536 would both have targets as inputs. The empty result shows that the enclosing
  // section decides, not the ID or the name of its attribute.
  EXPECT_TRUE(p::labels(R"(<S><Device><Outputs><MonoEntry outputId="128" customName="Vox"/>)"
                        R"(<MonoEntry inputId="1536" customName="Main"/></Outputs></Device></S>)",
                        std::nullopt)
                  .empty());
}

// Several source IDs can lead to one target, and these cases fix which name wins. A named mixer
// strip beats an analogue input regardless of document order or ID order: 774 sorts before 4224,
// so letting the highest ID win would give "High". An entry without a name never erases a name
// found elsewhere, and a name equal to the default "PLAYBACK" is treated as no name.
TEST(FC2SettingsParser, SourcesSharingASlot) {
  struct Case {
    const char *what;
    std::string inputs;
    p::LabelMap expected;
  };
  const std::vector<Case> cases = {
      {"mixer strip name wins over the analogue input, wherever it stands",
       R"(<MonoEntry inputId="774" customName="Guitar"/><MonoEntry inputId="128" customName="Vox"/>)",
       {{T::analogueInput(0), "Guitar"}, {T::volumeStrip(1), "Guitar"}}},
      {"mixer strip name wins over an input that sorts after it (0x1080 masks to input 1)",
       R"(<MonoEntry inputId="4224" customName="High"/><MonoEntry inputId="774" customName="Guitar"/>)",
       {{T::analogueInput(0), "Guitar"}, {T::volumeStrip(1), "Guitar"}}},
      {"unnamed mixer strip keeps the analogue input's name",
       R"(<MonoEntry inputId="128" customName="Vox"/><MonoEntry inputId="774"/>)",
       {{T::analogueInput(0), "Vox"}, {T::volumeStrip(1), "Vox"}}},
      {"unnamed mixer strip alone gives the defaults",
       R"(<MonoEntry inputId="775"/>)",
       {{T::analogueInput(1), "IN 2"}, {T::volumeStrip(2), "AN 2"}}},
      {"1536 named wins over 1537",
       R"(<MonoEntry inputId="1537" customName="Alt"/>)"
       R"(<MonoEntry inputId="1536" customName="Main"/>)",
       {{T::volumeStrip(0), "Main"}}},
      {"1536 unnamed: 1537's name",
       R"(<MonoEntry inputId="1536"/>)"
       R"(<MonoEntry inputId="1537" customName="Alt"/>)",
       {{T::volumeStrip(0), "Alt"}}},
      {"1536 named PLAYBACK counts as the default",
       R"(<MonoEntry inputId="1536" customName="PLAYBACK"/>)"
       R"(<MonoEntry inputId="1537" customName="Alt"/>)",
       {{T::volumeStrip(0), "Alt"}}},
      {"both unnamed",
       R"(<MonoEntry inputId="1536"/><MonoEntry inputId="1537"/>)",
       {{T::volumeStrip(0), "PLAYBACK"}}},
      {"same id twice: the later name wins in document order",
       R"(<MonoEntry inputId="128" customName="A"/><MonoEntry inputId="128" customName="B"/>)",
       {{T::analogueInput(0), "B"}, {T::volumeStrip(1), "B"}}},
      {"same id twice: an unnamed later entry keeps the name",
       R"(<MonoEntry inputId="128" customName="A"/><MonoEntry inputId="128"/>)",
       {{T::analogueInput(0), "A"}, {T::volumeStrip(1), "A"}}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(labelsOf(c.inputs), c.expected) << c.what;
}

TEST(FC2SettingsParser, ChoosesTheDeviceByProductID) {
  const std::string xml =
      R"(<S><Device productId="100"><Inputs><MonoEntry inputId="128" customName="First"/></Inputs></Device>)"
      R"(<Device productId="200"><Inputs><MonoEntry inputId="128" customName="Second"/></Inputs></Device>)"
      R"(<Device productId="200"><Inputs><MonoEntry inputId="128" customName="Third"/></Inputs></Device></S>)";
  // Looks up with at, which throws when the label is missing, so an empty map fails the test
  // instead of passing an empty name on.
  const auto nameFor = [&](std::optional<std::int64_t> productID) {
    return p::labels(xml, productID).at(T::analogueInput(0));
  };
  // Two devices have product ID 200 and the first of them is used. An unknown ID such as 300 gives
  // the first device in the document, as does passing no ID.
  EXPECT_EQ(nameFor(200), "Second");
  EXPECT_EQ(nameFor(100), "First");
  EXPECT_EQ(nameFor(300), "First");
  EXPECT_EQ(nameFor(std::nullopt), "First");
  // The fallback needs a device to fall back to. This section has none around it, so the map is
  // empty even though a product ID is given.
  EXPECT_TRUE(p::labels("<S><Inputs><MonoEntry inputId=\"128\"/></Inputs></S>", 100).empty());
}

} // namespace
} // namespace dialgrove
