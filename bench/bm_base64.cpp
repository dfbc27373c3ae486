// Strict Base64 decoding speed on a 64 MB text (the size of a large print job).
#include "printing/StrictBase64.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

std::string encodeBase64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                            static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  return out;  // The benchmark input is a multiple of three bytes: no padding.
}

const std::string& sampleText() {
  static const std::string text = [] {
    std::mt19937_64 random(42);
    std::string bytes(48u << 20, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    return encodeBase64(bytes);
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
