// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace printagent {

/// One print job as a web page sends it: the printer type, the document's address and the
/// PDF document as Base64 text. Texts are kept exactly as received.
struct PDFPrinterJob {
  std::string type;
  std::string url;
  std::string fileContent;
  friend bool operator==(const PDFPrinterJob&, const PDFPrinterJob&) = default;
};

}  // namespace printagent
