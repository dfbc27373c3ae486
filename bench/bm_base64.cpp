// SPDX-License-Identifier: Apache-2.0
// Strict Base64 decoding speed on a 64 MB text (the size of a large print job).
#include "platform/Base64.h"

#include "platform/Base64.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

const std::string& sampleText() {
  static const std::string text = [] {
    std::mt19937_64 random(42);
    std::string bytes(48u << 20, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    return printagent::encodeBase64(bytes);
  }();
  return text;
}

void BM_DecodeStrictBase64(benchmark::State& state) {
  const std::string& text = sampleText();
  for (auto _ : state) {
    auto bytes = printagent::decodeStrictBase64(text);
    benchmark::DoNotOptimize(bytes);
    if (!bytes) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeStrictBase64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
