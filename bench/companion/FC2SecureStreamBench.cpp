// The secure stream's framing against libsodium's own secretstream push + pull: one record of
// 1 KiB or 32 bytes sealed by one side and opened by the other, per iteration. The difference
// between the two is what the framing (length prefix, reassembly, chunking) costs.

#include "companion/FC2SecureStream.h"

#include <benchmark/benchmark.h>

#include <sodium.h>

#include <cstdint>
#include <vector>

namespace {

using dialgrove::FC2SecureStream;

FC2SecureStream::Key benchKey() {
  FC2SecureStream::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(i * 13 + 1);
  }
  return key;
}

void rawSecretstream(benchmark::State &state) {
  if (sodium_init() < 0) {
    state.SkipWithError("libsodium could not be initialised");
    return;
  }
  const auto key = benchKey();
  const std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 0x5a);
  crypto_secretstream_xchacha20poly1305_state push, pull;
  unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
  crypto_secretstream_xchacha20poly1305_init_push(&push, header, key.data());
  crypto_secretstream_xchacha20poly1305_init_pull(&pull, header, key.data());
  std::vector<std::uint8_t> cipher(plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES);
  std::vector<std::uint8_t> opened(plain.size());
  for (auto _ : state) {
    unsigned long long length = 0;
    unsigned char tag = 0;
    crypto_secretstream_xchacha20poly1305_push(&push, cipher.data(), &length, plain.data(),
                                               plain.size(), nullptr, 0, 0);
    if (crypto_secretstream_xchacha20poly1305_pull(&pull, opened.data(), &length, &tag,
                                                   cipher.data(), cipher.size(), nullptr, 0) != 0) {
      state.SkipWithError("pull failed");
      return;
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(rawSecretstream)->Arg(1024)->Arg(32);

void framedStream(benchmark::State &state) {
  const auto key = benchKey();
  FC2SecureStream sender(key);
  FC2SecureStream receiver(key);
  const std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 0x5a);
  std::vector<std::uint8_t> message;
  std::size_t seen = 0;
  const FC2SecureStream::RecordHandler count = [&seen](std::span<const std::uint8_t> record) {
    seen += record.size();
    return true;
  };
  // The header goes out with the first record; take it outside the timing.
  sender.seal(plain, message);
  receiver.open(message, count);
  for (auto _ : state) {
    message.clear();
    sender.seal(plain, message);
    if (!receiver.open(message, count)) {
      state.SkipWithError("open failed");
      return;
    }
  }
  benchmark::DoNotOptimize(seen);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(framedStream)->Arg(1024)->Arg(32);

} // namespace
