// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "printing/raster/MonoRaster.h"

namespace printagent {

/// Pictures in the languages of raw printers without a driver.
class RasterEncoder {
 public:
  /// ESC/POS: "ESC @" (initialise) once, before the first page.
  static std::string escposBegin();
  /// ESC/POS: the page as "GS v 0" raster images of at most kEscposBandRows rows each (printers
  /// buffer a limited number of rows), pages following each other on the roll.
  static std::string escposPage(const MonoRaster& page);
  /// ESC/POS: feed to the cutter and cut ("GS V 66 0").
  static std::string escposCut();
  /// ESC/POS: the cash drawer's pulse on pin 2, 50 ms on, 500 ms off ("ESC p 0 25 250").
  static std::string_view escposKickDrawer();
  /// ZPL: one label per page, the picture at its top-left corner as plain hexadecimal graphic
  /// field data: "^XA^FO0,0^GFA,TOTAL,TOTAL,ROWBYTES,HEX^FS^XZ".
  static std::string zplLabel(const MonoRaster& page);

  static constexpr int kEscposBandRows = 256;
};

}  // namespace printagent
