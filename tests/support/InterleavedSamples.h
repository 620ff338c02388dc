#pragma once
// Audio input as a stream delivers it, for meter tests: frames of interleaved float samples.

#include <cstddef>
#include <vector>

namespace dialgrove::testing {

// A constant signal: every sample of channel c is values[c], for `frames` frames.
inline std::vector<float> interleaved(unsigned channels, std::size_t frames,
                                      const std::vector<float> &values) {
  std::vector<float> samples(channels * frames);
  for (std::size_t f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < channels; ++c) {
      samples[f * channels + c] = values[c];
    }
  }
  return samples;
}

} // namespace dialgrove::testing
