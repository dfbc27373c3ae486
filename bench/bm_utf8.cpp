// SPDX-License-Identifier: Apache-2.0
// UTF-8 checking of a 100 MiB text message against the work the connection does anyway: the
// validator on ASCII (a Base64 print job) and on mixed-width text, whole and in the
// connection's 16 KiB pieces, next to memcpy, a plain byte loop, and unmasking with and
// without the check (the connection's path).
#include "server/websocket/Utf8Validator.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "platform/Base64.h"
#include "server/websocket/WebSocketFrame.h"

namespace {

constexpr std::size_t kSize = std::size_t{100} << 20;
constexpr std::size_t kPiece = 16 * 1024;  // the connection's read buffer
constexpr std::array<std::uint8_t, 4> kMask = {0x37, 0xFA, 0x21, 0x3D};

// A print job's text: Base64, all ASCII.
const std::string& asciiText() {
  static const std::string text = [] {
    std::mt19937_64 random(42);
    std::string bytes(kSize / 4 * 3, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    return printagent::encodeBase64(bytes);
  }();
  return text;
}

// Words of 1- to 4-byte characters in random order: about two thirds of the bytes are not
// ASCII, so the fast path rarely helps.
const std::string& mixedText() {
  static const std::string text = [] {
    const char* words[] = {"print ",
                           "\xC3\xA9t\xC3\xA9 ",
                           "\xE2\x82\xAC\xE2\x82\xAC ",
                           "\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5 ",
                           "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ",
                           "\xF0\x9F\x96\xA8\xEF\xB8\x8F "};
    std::mt19937 random(7);
    std::string out;
    out.reserve(kSize + 32);
    while (out.size() < kSize) out += words[random() % std::size(words)];
    return out;
  }();
  return text;
}

void setBytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& text = asciiText();
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::ClobberMemory();
  }
  setBytes(state, text.size());
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// The simplest pass over every byte: whether any has its top bit set.
void BM_PlainLoop(benchmark::State& state) {
  const std::string& text = asciiText();
  for (auto _ : state) {
    unsigned char any = 0;
    for (char c : text) any |= static_cast<unsigned char>(c);
    benchmark::DoNotOptimize(any);
  }
  setBytes(state, text.size());
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);

void validateWhole(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    bool valid = printagent::Utf8Validator::isValid(text);
    benchmark::DoNotOptimize(valid);
    if (!valid) state.SkipWithError("not valid");
  }
  setBytes(state, text.size());
}

void validatePieces(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    printagent::Utf8Validator validator;
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
      validator.feed(text.data() + at, std::min(kPiece, text.size() - at));
    }
    benchmark::DoNotOptimize(validator);
    if (!validator.complete()) state.SkipWithError("not valid");
  }
  setBytes(state, text.size());
}

void BM_Utf8Ascii(benchmark::State& state) {
  validateWhole(state, asciiText());
}
BENCHMARK(BM_Utf8Ascii)->Unit(benchmark::kMillisecond);
void BM_Utf8AsciiPieces(benchmark::State& state) {
  validatePieces(state, asciiText());
}
BENCHMARK(BM_Utf8AsciiPieces)->Unit(benchmark::kMillisecond);
void BM_Utf8Mixed(benchmark::State& state) {
  validateWhole(state, mixedText());
}
BENCHMARK(BM_Utf8Mixed)->Unit(benchmark::kMillisecond);
void BM_Utf8MixedPieces(benchmark::State& state) {
  validatePieces(state, mixedText());
}
BENCHMARK(BM_Utf8MixedPieces)->Unit(benchmark::kMillisecond);

// The connection's path for a text message: each 16 KiB piece unmasked into the message,
// then (arg 1) checked while it is in the cache.
void BM_UnmaskPieces(benchmark::State& state) {
  static const std::string masked = [] {
    std::string bytes = asciiText();
    printagent::applyMask(bytes.data(), bytes.data(), bytes.size(), kMask, 0);
    return bytes;
  }();
  const std::string& text = masked;
  const bool check = state.range(0) != 0;
  std::string message(text.size(), '\0');
  for (auto _ : state) {
    printagent::Utf8Validator validator;
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, text.size() - at);
      printagent::applyMask(message.data() + at, text.data() + at, n, kMask, at);
      if (check) validator.feed(message.data() + at, n);
    }
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(validator);
    if (check && !validator.complete()) state.SkipWithError("not valid");
  }
  setBytes(state, text.size());
}
BENCHMARK(BM_UnmaskPieces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
