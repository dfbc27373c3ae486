// SPDX-License-Identifier: Apache-2.0
// Opening arbitrary bytes as a PDF and laying its pages onto paper (qpdf underneath).
#include <cstddef>
#include <cstdint>
#include <string>

#include "printing/pdf/PDFDocument.h"
#include "printing/pdf/PdfLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document =
      printagent::PDFDocument::open(std::string(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  printagent::PdfLayout::Sheet sheet;
  sheet.paperSize = {595.0, 842.0};
  sheet.top = sheet.right = sheet.bottom = sheet.left = 18.0;
  printagent::PdfLayout::layOut(*document, sheet);
  sheet.orientation = printagent::PaperOrientation::landscape;
  printagent::PdfLayout::layOut(*document, sheet);
  return 0;
}
