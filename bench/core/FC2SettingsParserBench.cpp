// Label parsing of a settings file of about 200 kB: several interfaces, each with named inputs,
// stereo pairs, outputs and the unrelated mixer state the file also carries.

#include "core/FC2SettingsParser.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

namespace p = dialgrove::FC2SettingsParser;

// At least one device, however small the target.
std::string settingsFile(std::size_t targetBytes) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FocusriteControl version=\"2\">"
                    "<Devices>\n";
  for (int device = 0; device == 0 || xml.size() < targetBytes; ++device) {
    xml += "<Device productId=\"" + std::to_string(33300 + device) + "\" serialNumber=\"S" +
           std::to_string(100000 + device) + "\" name=\"Scarlett 18i20 4th Gen\">\n<Inputs>\n";
    for (int n = 0; n < 8; ++n)
      xml += "  <MonoEntry inputId=\"" + std::to_string(128 + n) + "\" customName=\"Mic " +
             std::to_string(n + 1) + "\" gain=\"-12.5\" phantom=\"false\"/>\n";
    for (int n = 0; n < 40; ++n) {
      xml += "  <StereoEntry customName=\"Pair " + std::to_string(n) + "\">\n";
      for (int side = 0; side < 2; ++side)
        xml += "    <MonoEntry inputId=\"" + std::to_string(256 + 2 * n + side) +
               "\" customName=\"\" pan=\"0\" solo=\"false\" mute=\"false\"/>\n";
      xml += "  </StereoEntry>\n";
    }
    xml += "  <MonoEntry inputId=\"774\" customName=\"Guitar\"/>\n"
           "  <MonoEntry inputId=\"1536\" customName=\"Main\"/>\n"
           "  <MonoEntry inputId=\"1537\"/>\n</Inputs>\n<Outputs>\n";
    for (int n = 0; n < 20; ++n)
      xml += "  <MonoEntry outputId=\"" + std::to_string(n) + "\" customName=\"Out " +
             std::to_string(n + 1) + "\" level=\"-6.0\"/>\n";
    xml += "</Outputs>\n<Mixes>\n";
    for (int mix = 0; mix < 10; ++mix) {
      xml += "  <Mix index=\"" + std::to_string(mix) + "\">";
      for (int ch = 0; ch < 16; ++ch)
        xml += "<Gain ch=\"" + std::to_string(ch) + "\" db=\"-3.0\"/>";
      xml += "</Mix>\n";
    }
    xml += "</Mixes>\n</Device>\n";
  }
  xml += "</Devices></FocusriteControl>\n";
  return xml;
}

void BM_LabelsOf200kBSettingsFile(benchmark::State &state) {
  const std::string xml = settingsFile(200 * 1024);
  // The last device, so that every device is read and compared.
  const auto devices = p::parseDevices(xml);
  const std::optional<std::int64_t> productID = devices.back().productID;
  for (auto _ : state) {
    auto labels = p::labels(xml, productID);
    benchmark::DoNotOptimize(labels);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(xml.size()));
  state.counters["fileBytes"] = static_cast<double>(xml.size());
  state.counters["devices"] = static_cast<double>(devices.size());
}
BENCHMARK(BM_LabelsOf200kBSettingsFile)->Unit(benchmark::kMillisecond);

// A 16 MiB file (the largest the watcher reads) fed in 64 KiB pieces, as a reader of the file
// would: expat holds a piece at a time, never a copy of the whole file.
void BM_DevicesOf16MiBFileInPieces(benchmark::State &state) {
  const std::string xml = settingsFile(16 * 1024 * 1024);
  constexpr std::size_t piece = 64 * 1024;
  std::size_t devices = 0;
  for (auto _ : state) {
    p::DeviceReader reader;
    for (std::size_t at = 0; at < xml.size(); at += piece)
      reader.feed(std::string_view(xml).substr(at, piece));
    auto result = reader.finish();
    devices = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(xml.size()));
  state.counters["devices"] = static_cast<double>(devices);
}
BENCHMARK(BM_DevicesOf16MiBFileInPieces)->Unit(benchmark::kMillisecond);

void BM_ResolveLabelsOfOneDevice(benchmark::State &state) {
  const auto devices = p::parseDevices(settingsFile(1));
  for (auto _ : state) {
    auto labels = p::resolveLabels(devices.front());
    benchmark::DoNotOptimize(labels);
  }
}
BENCHMARK(BM_ResolveLabelsOfOneDevice);

} // namespace
