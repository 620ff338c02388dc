// From a property-change notification arriving on the secure socket to onUpdate: decryption,
// OCP.1 decoding, the object lookup, the two diagnostic log calls and the update itself, on a
// synced client over the in-memory socket. The server's sealing happens outside the timing.

#include "companion/FC2RemoteClient.h"
#include "companion/TessalumenDiag.h"
#include "core/Hex.h"
#include "platform/fake/ProcessRunner.h"
#include "platform/fake/QRCodeDecoder.h"
#include "platform/fake/ScreenCapture.h"
#include "platform/fake/SecretStore.h"
#include "platform/fake/SystemLog.h"
#include "platform/fake/UserDefaults.h"
#include "platform/fake/WebSocket.h"
#include "runtime/VirtualLoop.h"

#include "ScriptedFC2Server.h"

#include <benchmark/benchmark.h>

#include <sodium.h>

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
  FC2RemoteClient::diagValuesDumped = true;
  runtime::VirtualLoop loop;
  platform::fake::WebSocketConnector connector{loop};
  platform::fake::ProcessRunner runner;
  runtime::InlineRunner background;
  platform::fake::SecretStore secrets;
  platform::fake::UserDefaults defaults;
  DiscardingSystemLog socketLog;
  platform::fake::ScreenCapture screen;
  platform::fake::QRCodeDecoder decoder;
  FC2QRReader qrReader{loop, background, screen, decoder};
  testing::ScriptedFC2Server server{connector, runner};

  std::array<std::uint8_t, 32> publicKey{}, secretKey{};
  crypto_box_keypair(publicKey.data(), secretKey.data());
  secrets.write(FC2RemoteClient::secretService, FC2RemoteClient::secretAccount, secretKey);
  defaults.setString(FC2RemoteClient::publicKeyKey, hex(publicKey));
  defaults.setBool(FC2RemoteClient::pairedKey, true);
  server.approvedKeys.insert(hex(publicKey));

  FC2RemoteClient client(loop, connector,
                         FC2Discovery(runner, {testing::ScriptedFC2Server::tool, ""}), background,
                         secrets, defaults, socketLog, qrReader);
  std::size_t updates = 0;
  client.onUpdate = [&updates](const FC2StateUpdate &) { ++updates; };
  client.start();
  loop.runUntilIdle();
  if (client.status->kind() != FC2SyncStatus::Kind::synced) {
    state.SkipWithError("the client did not sync");
    return;
  }
  const testing::Bytes gain = {0x00, 0x04, 0x00, 0x01, 0xC1, 0x40, 0x00, 0x00, 0x01};
  const testing::Bytes plain = testing::notification(232, gain);
  auto &peer = connector.last();

  constexpr std::size_t batch = 4096;
  std::vector<testing::Bytes> sealed;
  std::size_t next = batch;
  updates = 0;
  for (auto _ : state) {
    if (next == batch) {
      state.PauseTiming();
      sealed.clear();
      for (std::size_t i = 0; i < batch; ++i) {
        sealed.push_back(server.sealOnNewest(plain));
      }
      next = 0;
      state.ResumeTiming();
    }
    peer.sendBinary(sealed[next++]);
    loop.runUntilIdle();
  }
  if (updates != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("a notification did not reach onUpdate");
  }
  TessalumenDiag::flush();
}
BENCHMARK(notificationToUpdate);

} // namespace
