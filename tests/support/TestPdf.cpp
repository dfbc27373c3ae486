// SPDX-License-Identifier: Apache-2.0
#include "support/TestPdf.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>

namespace printagent::test {

// Builds small PDFs in memory with qpdf and reads page sizes back from PDF bytes, so a test can
// feed a document in and measure the one that comes out. The two functions share no state; a
// string of bytes passes between them.
std::string makeTestPdf(int pageCount, double width, double height) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper pages(pdf);
  for (int i = 0; i < pageCount; ++i) {
    auto page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /Resources << >> /MediaBox [0 0 " +
                                std::to_string(width) + " " + std::to_string(height) + "] >>"));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 10 10 50 50 re f\n"));
    // False appends the page after the last one, which keeps loop order.
    pages.addPage(QPDFPageObjectHelper(page), false);
  }
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::vector<PdfPageBox> pdfPageBoxes(const std::string& bytes) {
  std::vector<PdfPageBox> boxes;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("output", bytes.data(), bytes.size());
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      const auto box = page.getMediaBox().getArrayAsRectangle();
      // A box need not start at the origin: [10 10 110 60] gives 100 by 50.
      boxes.push_back({box.urx - box.llx, box.ury - box.lly});
    }
  } catch (const std::exception&) {
    // Drops pages measured before the failure, so no partial list gets out.
    boxes.clear();
  }
  return boxes;
}

}  // namespace printagent::test
