// SPDX-License-Identifier: Apache-2.0
#include "platform/CanonicalText.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace printagent {

namespace {

// NFC as utf8proc_map(UTF8PROC_STABLE | UTF8PROC_COMPOSE) gives it, built from its parts so
// that the canonical ordering is not the library's adjacent-swap sort: that one is quadratic
// in the length of a run of combining marks, and a type string comes from a web page.
constexpr auto kOptions = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);

// Runs this short are ordered by insertion: no bookkeeping, and the quadratic cost is bounded.
constexpr std::size_t kShortRun = 16;

utf8proc_propval_t combiningClass(utf8proc_int32_t codePoint) {
  return utf8proc_get_property(codePoint)->combining_class;
}

// Orders one run of combining marks (all of class > 0) by class, keeping the order of marks
// of the same class: the canonical ordering. Linear in the run's length.
void orderRun(utf8proc_int32_t* run, std::size_t length, std::vector<utf8proc_int32_t>& scratch) {
  bool ordered = true;
  for (std::size_t i = 1; i < length && ordered; ++i) {
    ordered = combiningClass(run[i - 1]) <= combiningClass(run[i]);
  }
  if (ordered) return;
  if (length <= kShortRun) {
    for (std::size_t i = 1; i < length; ++i) {
      const utf8proc_int32_t mark = run[i];
      const utf8proc_propval_t markClass = combiningClass(mark);
      std::size_t j = i;
      for (; j > 0 && combiningClass(run[j - 1]) > markClass; --j) run[j] = run[j - 1];
      run[j] = mark;
    }
    return;
  }
  // A stable counting sort over the 256 possible classes.
  std::array<std::size_t, 257> start{};
  for (std::size_t i = 0; i < length; ++i)
    ++start[static_cast<std::size_t>(combiningClass(run[i])) + 1];
  for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  scratch.resize(length);
  for (std::size_t i = 0; i < length; ++i) {
    scratch[start[static_cast<std::size_t>(combiningClass(run[i]))]++] = run[i];
  }
  std::copy(scratch.begin(), scratch.end(), run);
}

}  // namespace

std::string canonicalText(std::string_view text) {
  // Pure ASCII is already in NFC; skip the library for the common case.
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(text);

  // 1. Decode and decompose each character (no reordering yet). Invalid UTF-8 leaves the text
  //    as it is, as utf8proc_map refuses it.
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  std::vector<utf8proc_int32_t> codePoints;
  codePoints.reserve(text.size() + 1);
  std::array<utf8proc_int32_t, 32> pieces{};
  for (utf8proc_ssize_t position = 0; position < size;) {
    utf8proc_int32_t codePoint = -1;
    const utf8proc_ssize_t read = utf8proc_iterate(bytes + position, size - position, &codePoint);
    if (read <= 0 || codePoint < 0) return std::string(text);
    position += read;
    int boundary = UTF8PROC_BOUNDCLASS_START;
    const utf8proc_ssize_t count =
        utf8proc_decompose_char(codePoint, pieces.data(),
                                static_cast<utf8proc_ssize_t>(pieces.size()), kOptions, &boundary);
    // No canonical decomposition is longer than a few code points.
    if (count < 0 || count > static_cast<utf8proc_ssize_t>(pieces.size())) return std::string(text);
    codePoints.insert(codePoints.end(), pieces.begin(), pieces.begin() + count);
  }

  // 2. Canonical ordering: each run of characters with a combining class above 0 sorted
  //    stably by class. Characters of class 0 never move.
  std::vector<utf8proc_int32_t> scratch;
  for (std::size_t i = 0; i < codePoints.size();) {
    if (combiningClass(codePoints[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < codePoints.size() && combiningClass(codePoints[end]) != 0) ++end;
    if (end - i > 1) orderRun(codePoints.data() + i, end - i, scratch);
    i = end;
  }

  // 3. Composition and UTF-8, in place; the buffer has room for 4 bytes per code point and a
  //    terminating zero.
  const auto count = static_cast<utf8proc_ssize_t>(codePoints.size());
  codePoints.push_back(0);
  const utf8proc_ssize_t length = utf8proc_reencode(codePoints.data(), count, kOptions);
  if (length < 0) return std::string(text);
  return std::string(reinterpret_cast<const char*>(codePoints.data()),
                     static_cast<std::size_t>(length));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  return a == b || canonicalText(a) == canonicalText(b);
}

void cutText(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  std::size_t size = limit;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  text.resize(size);
}

}  // namespace printagent
