// From a property-change notification arriving on the secure socket to onUpdate: decryption,
// OCP.1 decoding, the object lookup, the two diagnostic log calls and the update itself, on a
// synced client over the in-memory socket. The server's sealing happens outside the timing.

#include "companion/FC2RemoteClient.h"
#include "companion/TessalumenDiag.h"

#include "FC2ClientFakes.h"
#include "ScriptedFC2Server.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using namespace dialgrove;

class DiscardingSystemLog final : public platform::SystemLog {
public:
  void log(std::string_view line) override {
    bytes_.fetch_add(line.size(), std::memory_order_relaxed);
  }

private:
  std::atomic<std::size_t> bytes_{0};
};

void notificationToUpdate(benchmark::State &state) {
  TessalumenDiag::install({std::nullopt, std::make_shared<DiscardingSystemLog>(), nullptr});
  testing::FC2ClientFakes<> fakes;
  DiscardingSystemLog socketLog;
  fakes.pairWithFC2();

  FC2RemoteClient client(fakes.loop, fakes.connector, fakes.discovery(), fakes.background,
                         fakes.secrets, fakes.defaults, socketLog, fakes.qrReader);
  client.setValuesDumped(true);
  std::size_t updates = 0;
  client.onUpdate = [&updates](const FC2StateUpdate &) { ++updates; };
  client.start();
  fakes.loop.runUntilIdle();
  if (client.status->kind() != FC2SyncStatus::Kind::synced) {
    state.SkipWithError("the client did not sync");
    return;
  }
  const testing::Bytes gain = {0x00, 0x04, 0x00, 0x01, 0xC1, 0x40, 0x00, 0x00, 0x01};
  const testing::Bytes plain = testing::notification(232, gain);
  auto &peer = fakes.connector.last();

  constexpr std::size_t batch = 4096;
  std::vector<testing::Bytes> sealed;
  std::size_t next = batch;
  updates = 0;
  for (auto _ : state) {
    if (next == batch) {
      state.PauseTiming();
      sealed.clear();
      for (std::size_t i = 0; i < batch; ++i) {
        sealed.push_back(fakes.server.sealOnNewest(plain));
      }
      next = 0;
      state.ResumeTiming();
    }
    peer.sendBinary(sealed[next++]);
    fakes.loop.runUntilIdle();
  }
  if (updates != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("a notification did not reach onUpdate");
  }
  TessalumenDiag::flush();
}
BENCHMARK(notificationToUpdate);

} // namespace
