// SPDX-License-Identifier: Apache-2.0
// Canonical form of a printer type, as the registry looks a job's type up: a hostile 1 MiB
// type made of one long run of combining marks of two classes (U+0301 U+0316 alternating),
// and an ordinary short type for comparison.
#include "platform/CanonicalText.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string alternatingMarks(std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  while (text.size() + 4 <= bytes) text += "\xCC\x81\xCC\x96";  // U+0301 U+0316
  return text;
}

void BM_CanonicalTextAlternatingMarks(benchmark::State& state) {
  const std::string text = alternatingMarks(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto canonical = printagent::canonicalText(text);
    benchmark::DoNotOptimize(canonical);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CanonicalTextAlternatingMarks)
    ->Arg(80 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond);

void BM_CanonicalTextShortType(benchmark::State& state) {
  const std::string text = "Re\xCC\x81\x63\x65ipt-Ba\xCC\x88ckerei";
  for (auto _ : state) {
    auto canonical = printagent::canonicalText(text);
    benchmark::DoNotOptimize(canonical);
  }
}
BENCHMARK(BM_CanonicalTextShortType);

}  // namespace

BENCHMARK_MAIN();
