// SPDX-License-Identifier: Apache-2.0
#include "printing/raster/MonoRaster.h"

#include <vector>

namespace printagent {

// Packs grey rows into bits in one pass from top to bottom, and reads single dots back. Dithering
// keeps two rows of pending error, in sixteenths, which swap roles after each row. Writer and
// reader share one layout: pixel x of a row sits in byte x / 8.
MonoRaster MonoRaster::fromGray(const std::uint8_t* gray, int width, int height, std::size_t stride,
                                bool dither) {
  MonoRaster raster;
  raster.width_ = width;
  raster.height_ = height;
  const std::size_t rowBytes = static_cast<std::size_t>(raster.bytesPerRow());
  // All bits start white, so the loop only sets black ones and the padding at a row's end stays 0.
  raster.bits_.assign(rowBytes * static_cast<std::size_t>(height), '\0');
  // The error carried to this row and the next, one slot of margin at each end.
  std::vector<int> current(static_cast<std::size_t>(width) + 2, 0);
  std::vector<int> next(static_cast<std::size_t>(width) + 2, 0);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = gray + stride * static_cast<std::size_t>(y);
    auto* out = reinterpret_cast<unsigned char*>(raster.bits_.data()) + rowBytes * y;
    for (int x = 0; x < width; ++x) {
      int value = row[x];
      if (dither) value += current[static_cast<std::size_t>(x) + 1] / 16;
      const bool black = value < 128;
      if (black) out[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
      if (dither) {
        // Grey 100 prints black and leaves error 100; 700 / 16 adds 43 to the right neighbour, so
        // another 100 there becomes 143 and stays white.
        const int error = value - (black ? 0 : 255);
        current[static_cast<std::size_t>(x) + 2] += error * 7;
        next[static_cast<std::size_t>(x)] += error * 3;
        next[static_cast<std::size_t>(x) + 1] += error * 5;
        next[static_cast<std::size_t>(x) + 2] += error * 1;
      }
    }
    if (dither) {
      current.swap(next);
      // The sums build up with +=, so the reused row must start from zero.
      std::fill(next.begin(), next.end(), 0);
    }
  }
  return raster;
}

bool MonoRaster::ink(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  const auto byte = static_cast<unsigned char>(
      bits_[static_cast<std::size_t>(y) * static_cast<std::size_t>(bytesPerRow()) +
            static_cast<std::size_t>(x / 8)]);
  return (byte & (0x80 >> (x % 8))) != 0;
}

}  // namespace printagent
