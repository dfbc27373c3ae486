// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace printagent {

/// A 1-bit picture as raster printers take it: rows of whole bytes, the first pixel in the
/// highest bit, a set bit printed (black).
class MonoRaster {
 public:
  /// From 8-bit grey rows (0 black, 255 white; `stride` bytes from one row to the next):
  /// thresholded at half grey (below 128 prints), or with `dither` diffused the Floyd-Steinberg
  /// way (left to right on every row, errors to the right and the row below). Deterministic.
  static MonoRaster fromGray(const std::uint8_t* gray, int width, int height, std::size_t stride,
                             bool dither);

  int width() const { return width_; }
  int height() const { return height_; }
  int bytesPerRow() const { return (width_ + 7) / 8; }
  /// height() rows of bytesPerRow() bytes.
  const std::string& bits() const { return bits_; }
  bool ink(int x, int y) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::string bits_;
};

}  // namespace printagent
