// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace printagent {

/// An image sent as a document (PNG, JPEG, or the first frame of a GIF), made into a one-page
/// PDF that prints like any other: the page is the image's size at its resolution (72 dpi
/// when the file gives none), so a layout that fits it to the paper keeps its aspect. JPEG is
/// embedded as it is (DCTDecode, gray, RGB or CMYK; Adobe's inverted CMYK gets a Decode
/// array); PNG and GIF are decoded from memory and embedded as Flate gray or RGB, any
/// transparency composited on white. An EXIF orientation is not applied: images are never
/// rotated. Decoding makes no system call beyond memory allocation, so it runs in the worker's
/// sandbox.
class ImageDocument {
 public:
  enum class Kind { none, png, jpeg, gif };

  /// The kind the bytes are, by their first bytes (never by a name or a claim).
  static Kind detect(std::string_view bytes);

  /// The most pixels an image may have (width x height, of the file and of a GIF's frame).
  static constexpr std::uint64_t kMaxPixels = 50'000'000;

  enum class Refusal {
    unreadable,  // not an image of a known kind, or damaged
    overLimit,   // more pixels than kMaxPixels declared
  };

  /// A one-page PDF showing the image, or nothing (`refusal` says why).
  static std::optional<std::string> toPdf(std::string_view bytes, Refusal& refusal);
};

}  // namespace printagent
