// SPDX-License-Identifier: Apache-2.0
#include "platform/Base64.h"

#include <immintrin.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace printagent {

namespace {

// One table per position in a block of four characters: each entry holds the character's six
// bits already shifted to their place in the three output bytes (little-endian order), or
// kInvalid for a character outside the alphabet. OR-ing the four entries gives the block's
// bytes, with kInvalid set when any character was bad.
constexpr std::uint32_t kInvalid = 0x01000000;

struct DecodeTables {
  std::array<std::uint32_t, 256> position[4];
};

constexpr int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

constexpr DecodeTables makeTables() {
  DecodeTables tables{};
  for (unsigned c = 0; c < 256; ++c) {
    const int s = sextet(static_cast<unsigned char>(c));
    if (s < 0) {
      for (auto& table : tables.position) table[c] = kInvalid;
      continue;
    }
    const auto v = static_cast<std::uint32_t>(s);
    // Output bytes: b0 = s0<<2 | s1>>4, b1 = s1<<4 | s2>>2, b2 = s2<<6 | s3.
    tables.position[0][c] = v << 2;
    tables.position[1][c] = (v >> 4) | ((v & 0x0F) << 12);
    tables.position[2][c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
    tables.position[3][c] = v << 16;
  }
  return tables;
}

constexpr DecodeTables kTables = makeTables();

inline std::uint32_t decodeBlock(const unsigned char* in) {
  return kTables.position[0][in[0]] | kTables.position[1][in[1]] | kTables.position[2][in[2]] |
         kTables.position[3][in[3]];
}

// Decodes blocks with four table look-ups each; returns the OR of the entries.
std::uint32_t decodeBlocks(const unsigned char* in, unsigned char* out, std::size_t blocks) {
  std::uint32_t errors = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint32_t v = decodeBlock(in + 4 * i);
    errors |= v;
    std::memcpy(out + 3 * i, &v, 4);
  }
  return errors;
}

// Decodes 32 characters at a time into 24 bytes (writing 32), while at least 32 bytes of room
// remain in the output. Returns the number of characters decoded, less when a character
// outside the alphabet appears (the caller's table decoder then finds it).
// Validation and the character-to-sextet map follow Muła and Lemire's AVX2 decoder.
__attribute__((target("avx2"))) std::size_t decodeAvx2(const unsigned char* in, std::size_t length,
                                                       unsigned char* out, std::size_t outRoom) {
  const __m256i lutLo = _mm256_setr_epi8(  //
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B,
      0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B,
      0x1B, 0x1A);
  const __m256i lutHi = _mm256_setr_epi8(  //
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10);
  const __m256i lutRoll = _mm256_setr_epi8(                      //
      0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
      0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask2F = _mm256_set1_epi8(0x2F);
  const __m256i packPairs = _mm256_set1_epi32(0x01400140);
  const __m256i packQuads = _mm256_set1_epi32(0x00011000);
  const __m256i gather = _mm256_setr_epi8(                     //
      2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
      2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i compact = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);

  std::size_t done = 0;
  while (done + 32 <= length && done / 4 * 3 + 32 <= outRoom) {
    __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
    const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask2F);
    const __m256i loNibbles = _mm256_and_si256(text, mask2F);
    const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
    const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i isSlash = _mm256_cmpeq_epi8(text, mask2F);
    const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(isSlash, hiNibbles));
    text = _mm256_add_epi8(text, roll);
    const __m256i pairs = _mm256_maddubs_epi16(text, packPairs);
    __m256i bytes = _mm256_madd_epi16(pairs, packQuads);
    bytes = _mm256_shuffle_epi8(bytes, gather);
    bytes = _mm256_permutevar8x32_epi32(bytes, compact);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done / 4 * 3), bytes);
    done += 32;
  }
  return done;
}

// Sizes the output once. A large one is backed by huge pages where the kernel allows it:
// first-touching tens of megabytes in 4 KiB pages costs more than the decoding itself.
void sizeOutput(std::string& out, std::size_t size) {
  constexpr std::size_t kHugePage = 2 << 20;
  out.reserve(size);
  if (size >= 4 * kHugePage) {
    const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  out.resize(size);
}

bool hasAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

}  // namespace

std::optional<std::string> decodeStrictBase64(std::string_view text) {
  const std::size_t length = text.size();
  if (length == 0) return std::string();
  if (length % 4 != 0) return std::nullopt;

  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t padding = in[length - 1] != '=' ? 0 : in[length - 2] != '=' ? 1 : 2;
  const std::size_t blocks = length / 4;
  std::string out;
  sizeOutput(out, blocks * 3 - padding);
  auto* dst = reinterpret_cast<unsigned char*>(out.data());

  // Every block but the last writes four bytes (the fourth is overwritten by the next block).
  const std::size_t body = length - 4;
  const std::size_t fast = hasAvx2() ? decodeAvx2(in, body, dst, out.size()) : 0;
  std::uint32_t errors = decodeBlocks(in + fast, dst + fast / 4 * 3, (body - fast) / 4);

  // The last block, where "=" may stand in the last one or two places.
  const unsigned char* last = in + 4 * (blocks - 1);
  unsigned char* lastOut = dst + 3 * (blocks - 1);
  unsigned char block[4] = {last[0], last[1], last[2], last[3]};
  for (std::size_t i = 4 - padding; i < 4; ++i) block[i] = 'A';
  const std::uint32_t v = decodeBlock(block);
  errors |= v;
  std::memcpy(lastOut, &v, 3 - padding);

  if (errors & 0xFF000000) return std::nullopt;
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                                static_cast<std::uint8_t>(bytes[i + 2]);
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

}  // namespace printagent
