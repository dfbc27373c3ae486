// SPDX-License-Identifier: Apache-2.0
#include "printing/PDFPrinter.h"

#include <utility>

#include "printing/pdf/PDFDocument.h"
#include "printing/pdf/PdfLayout.h"

namespace printagent {
namespace {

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

bool PDFPrinter::print(const PDFDocument& document, const std::string& title) const {
  std::unique_ptr<PrintInfoProtocol> info = printInfo();
  if (!info) return false;
  const PdfLayout::Sheet sheet{info->paperSize(),   info->orientation(),  info->topMargin(),
                               info->rightMargin(), info->bottomMargin(), info->leftMargin()};
  std::optional<std::string> pdf = PdfLayout::layOut(document, sheet);
  if (!pdf) return false;
  return info->submitPdfJob(title, *pdf, PdfLayout::sheetSize(sheet));
}

}  // namespace printagent
