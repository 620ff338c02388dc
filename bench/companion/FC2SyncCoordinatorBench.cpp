// A control value from FC2 to the BLE write that carries it to the knob: the coordinator's
// handler, the feedback gate, the echo guard, the CC packet, the puck central's write to the fake
// central and the diagnostic line (to a system log that keeps nothing; no file). The simulated
// puck reads each packet when the loop runs. The target is < 20 µs.

#include "companion/FC2QRReader.h"
#include "companion/FC2SyncCoordinator.h"
#include "companion/TessalumenDiag.h"
#include "platform/fake/FileWatch.h"
#include "platform/fake/ProcessRunner.h"
#include "platform/fake/QRCodeDecoder.h"
#include "platform/fake/RunningApplications.h"
#include "platform/fake/ScreenCapture.h"
#include "platform/fake/SecretStore.h"
#include "platform/fake/SimulatedPuck.h"
#include "platform/fake/SystemLog.h"
#include "platform/fake/WebSocket.h"

#include "PuckStack.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace dialgrove {
namespace {

class NullSystemLog final : public platform::SystemLog {
public:
  void log(std::string_view) override {}
};

void BM_FC2UpdateToBLEWrite(benchmark::State &state) {
  TessalumenDiag::install({std::nullopt, std::make_shared<NullSystemLog>(), nullptr});
  platform::fake::SimulatedPuck::Options options;
  options.identifier = UUID::random();
  testing::PuckStack<platform::fake::MIDISystem, NullSystemLog> stack(options);
  auto &loop = stack.loop;
  auto &puck = stack.puck;
  auto &ble = stack.ble;
  auto &log = stack.log;
  ble.add(puck);
  platform::fake::WebSocketConnector connector(loop);
  platform::fake::ProcessRunner runner;
  platform::fake::SecretStore secrets;
  platform::fake::FileWatch files;
  platform::fake::RunningApplications applications;
  runtime::InlineRunner background;
  platform::fake::ScreenCapture screen;
  platform::fake::QRCodeDecoder decoder;
  FC2QRReader qrReader{loop, background, screen, decoder};
  {
    PuckCentral central(loop, ble, stack.store, stack.midi, stack.wake, log, stack.detector);
    FC2SyncCoordinator coordinator(
        loop,
        std::make_unique<FC2RemoteClient>(loop, connector, FC2Discovery(runner), background,
                                          secrets, stack.defaults, log, qrReader),
        std::make_unique<FC2SettingsWatcher>(loop, files, background, "/nowhere/settings.xml"),
        central, stack.detector, FC2Discovery(runner), background, applications, stack.defaults,
        log);
    loop.runUntilIdle();
    if (!central.isMIDILinkReady.get()) {
      state.SkipWithError("the simulated puck did not connect");
      return;
    }
    // Dim is not a mixer level: on and off always differ, so every value is written.
    bool on = false;
    for (auto _ : state) {
      on = !on;
      coordinator.handleFC2Update(87, on ? 127 : 0);
      loop.runUntilIdle();
      if (ble.writes().size() > 4096) {
        ble.clearRecords();
      }
    }
    if (puck.ccValues().at(87) != (on ? 127 : 0)) {
      state.SkipWithError("the last value did not reach the puck");
    }
  }
  ble.remove(options.identifier);
  TessalumenDiag::install({});
}
BENCHMARK(BM_FC2UpdateToBLEWrite);

} // namespace
} // namespace dialgrove
