// SPDX-License-Identifier: Apache-2.0
#include "printing/raster/RasterEncoder.h"

#include <algorithm>

namespace printagent {

// Wraps packed rows in printer commands without changing their bits. The ESC/POS pieces are joined
// by the caller, start first and cut after the last page, while a ZPL label is complete in itself.
// Lengths are passed explicitly because some commands contain zero bytes, which would end a C
// string early.
std::string RasterEncoder::escposBegin() {
  return std::string("\x1B\x40", 2);
}

std::string RasterEncoder::escposPage(const MonoRaster& page) {
  std::string out;
  const int rowBytes = page.bytesPerRow();
  const std::string& bits = page.bits();
  for (int top = 0; top < page.height(); top += kEscposBandRows) {
    // The last band takes what is left: 600 rows go out as 256, 256 and 88.
    const int rows = std::min(kEscposBandRows, page.height() - top);
    // Width counts bytes, not dots, and both sizes go low byte first: 256 rows become 0x00 0x01.
    const char header[] = {'\x1D',
                           'v',
                           '0',
                           '\0',
                           static_cast<char>(rowBytes & 0xFF),
                           static_cast<char>(rowBytes >> 8 & 0xFF),
                           static_cast<char>(rows & 0xFF),
                           static_cast<char>(rows >> 8 & 0xFF)};
    out.append(header, sizeof header);
    out.append(bits, static_cast<std::size_t>(top) * static_cast<std::size_t>(rowBytes),
               static_cast<std::size_t>(rows) * static_cast<std::size_t>(rowBytes));
  }
  return out;
}

std::string RasterEncoder::escposCut() {
  return std::string("\x1D\x56\x42\x00", 4);
}

std::string_view RasterEncoder::escposKickDrawer() {
  return std::string_view("\x1B\x70\x00\x19\xFA", 5);
}

std::string RasterEncoder::zplLabel(const MonoRaster& page) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string& bits = page.bits();
  const std::string total = std::to_string(bits.size());
  // The totals count bytes, not hex digits: 16 by 2 dots give "4,4,2," and eight digits.
  std::string out =
      "^XA^FO0,0^GFA," + total + "," + total + "," + std::to_string(page.bytesPerRow()) + ",";
  out.reserve(out.size() + bits.size() * 2 + 8);
  for (const char byte : bits) {
    // A plain char may be signed; from 0x80 up it would give a negative index.
    const auto value = static_cast<unsigned char>(byte);
    out += kHex[value >> 4];
    out += kHex[value & 0x0F];
  }
  out += "^FS^XZ";
  return out;
}

}  // namespace printagent
