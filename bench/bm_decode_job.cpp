// SPDX-License-Identifier: Apache-2.0
// Decoding one large print job (67 MB of Base64 in "fileContent"), as the server does it:
// time per decode, and with --peak-rss one plain decode reporting the process's peak memory.
// Also a small job, by the server's decoder and by the general decoder alone.
#include "server/endpoints/PrintMessages.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr std::size_t kContentSize = 67'000'000;

// The message in a buffer with readable padding past its end, as the server keeps it.
const std::string& sampleMessage() {
  static const std::string message = [] {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text =
        R"({"type":"Receipt","url":"https://shop.example/invoice/1.pdf","fileContent":")";
    const std::size_t head = text.size();
    text.reserve(head + kContentSize + 2 + printagent::kJobPadding);
    text.resize(head + kContentSize);
    for (std::size_t i = 0; i < kContentSize; ++i) text[head + i] = kAlphabet[(i * 7919) % 64];
    text += "\"}";
    return text;
  }();
  return message;
}

void BM_DecodeLargeJob(benchmark::State& state) {
  const std::string& message = sampleMessage();
  for (auto _ : state) {
    auto job = printagent::decodeJobPadded(message);
    benchmark::DoNotOptimize(job);
    if (!job || job->fileContent.size() != kContentSize) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_DecodeLargeJob)->Unit(benchmark::kMillisecond);

// A small job as most pages send it, with padding behind it as the server keeps it: the
// decoder the server uses (the plain-job scan) against the general decoder alone.
const std::string kSmallJob =
    R"({"type":"receipt","url":"https://shop.example/orders/2026/12/receipt-000123.pdf",)"
    R"("fileContent":"JVBERi0xLjcKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFI+Pg=="})";

template <auto Decode>
void BM_DecodeSmallJob(benchmark::State& state) {
  const std::string buffer = kSmallJob + std::string(printagent::kJobPadding, ' ');
  const std::string_view message(buffer.data(), kSmallJob.size());
  for (auto _ : state) {
    std::optional<printagent::ContentRange> range;
    auto job = Decode(message, &range);
    benchmark::DoNotOptimize(job);
    if (!job) state.SkipWithError("decode failed");
  }
}
BENCHMARK(BM_DecodeSmallJob<printagent::decodeJobPadded>)->Name("BM_DecodeSmallJob");
BENCHMARK(BM_DecodeSmallJob<printagent::decodeJobGeneral>)->Name("BM_DecodeSmallJobGeneral");

long statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

int peakRssRun() {
  const std::string& message = sampleMessage();
  const long before = statusKilobytes("VmHWM:");
  const auto job = printagent::decodeJobPadded(message);
  const long after = statusKilobytes("VmHWM:");
  const double messageMb = static_cast<double>(message.size()) / 1e6;
  std::printf("message %.1f MB, decoded %s\n", messageMb, job ? "ok" : "FAILED");
  std::printf("peak RSS before decode %.1f MB, after %.1f MB (%.2f x message size)\n",
              before / 1e3 * 1.024, after / 1e3 * 1.024, after * 1024.0 / message.size());
  std::printf("peak growth during decode %.1f MB (%.2f x message size)\n",
              (after - before) / 1e3 * 1.024, (after - before) * 1024.0 / message.size());
  return job ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--peak-rss") == 0) return peakRssRun();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
