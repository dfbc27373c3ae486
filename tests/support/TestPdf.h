// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

namespace printagent::test {

/// A small vector PDF: `pageCount` pages of width × height points, each with a filled box.
std::string makeTestPdf(int pageCount = 1, double width = 595, double height = 842);

struct PdfPageBox {
  double width = 0;
  double height = 0;
};

/// The media box of each page of a PDF (empty when the bytes are not a readable PDF).
std::vector<PdfPageBox> pdfPageBoxes(const std::string& bytes);

}  // namespace printagent::test
