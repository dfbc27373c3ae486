// SPDX-License-Identifier: Apache-2.0
#include "printing/PDFPrinter.h"

#include <utility>

#include "printing/pdf/PdfLayout.h"

namespace printagent {
namespace {

// Turns a stored printer configuration, in millimetres, into print settings in points. create()
// obtains the system printer handle, printInfo() lays the custom values over fresh defaults, and
// sheet() reads the result back for layout, so both see the same conversion.
double millimetresToPoints(double millimetres) {
  return millimetres * 72 / 25.4;
}

}  // namespace

std::shared_ptr<PDFPrinter> PDFPrinter::create(const std::string& printerName) {
  std::shared_ptr<PrinterProtocol> printer = printerFactory()(printerName);
  if (!printer) return nullptr;
  return std::make_shared<PDFPrinter>(Passkey{}, std::move(printer));
}

PDFPrinter::PDFPrinter(Passkey, std::shared_ptr<PrinterProtocol> printer)
    : printer_(std::move(printer)) {}

std::unique_ptr<PrintInfoProtocol> PDFPrinter::printInfo() const {
  std::unique_ptr<PrintInfoProtocol> info = printInfoFactory()(printer_);
  if (!info) return nullptr;
  if (paperSize) {
    // Lengths go from millimetres to points: 210 x 297 mm becomes about 595.3 x 841.9 points.
    // Without a custom size the settings keep their own paper and orientation.
    info->setPaperSize(
        {millimetresToPoints(paperSize->width), millimetresToPoints(paperSize->height)});
    info->setOrientation(orientation);
  }
  if (margins) {
    info->setTopMargin(millimetresToPoints(margins->top));
    info->setRightMargin(millimetresToPoints(margins->right));
    info->setBottomMargin(millimetresToPoints(margins->bottom));
    info->setLeftMargin(millimetresToPoints(margins->left));
  }
  return info;
}

std::optional<PdfLayout::Sheet> PDFPrinter::sheet() const {
  // Fresh settings are built on each call, so the sheet reflects the printer's defaults at that
  // moment.
  const std::unique_ptr<PrintInfoProtocol> info = printInfo();
  if (!info) return std::nullopt;
  return PdfLayout::Sheet{info->paperSize(),   info->orientation(),  info->topMargin(),
                          info->rightMargin(), info->bottomMargin(), info->leftMargin()};
}

}  // namespace printagent
