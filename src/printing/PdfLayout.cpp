#include "printing/PdfLayout.h"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>

#include "printing/PDFDocumentImpl.h"

namespace printagent {

PointSize PdfLayout::sheetSize(const Sheet& sheet) {
  if (sheet.orientation == PaperOrientation::landscape) {
    return {sheet.paperSize.height, sheet.paperSize.width};
  }
  return sheet.paperSize;
}

std::optional<std::string> PdfLayout::layOut(const PDFDocument& document, const Sheet& sheet) {
  const PointSize size = sheetSize(sheet);
  const QPDFObjectHandle::Rectangle printable(sheet.left, sheet.bottom, size.width - sheet.right,
                                              size.height - sheet.top);
  // Written so that NaN sizes fail too.
  if (!(printable.urx > printable.llx) || !(printable.ury > printable.lly)) return std::nullopt;

  try {
    QPDF& source = *document.impl_->qpdf;
    auto output = QPDF::create();
    output->setSuppressWarnings(true);
    output->emptyPDF();
    QPDFPageDocumentHelper outputPages(*output);
    const QPDFObjectHandle::Rectangle mediaBox(0, 0, size.width, size.height);

    for (QPDFPageObjectHelper& sourcePage : QPDFPageDocumentHelper(source).getAllPages()) {
      QPDFObjectHandle form = sourcePage.getFormXObjectForPage(true);
      // The form's box is the page's trim box; print what a viewer shows, the crop box.
      form.replaceKey("/BBox", QPDFObjectHandle::newArray(
                                   sourcePage.getCropBox(false, true).getArrayAsRectangle()));
      form = output->copyForeignObject(form);

      QPDFObjectHandle page = output->makeIndirectObject(QPDFObjectHandle::parse(
          "<< /Type /Page /Resources << /XObject << >> >> >>"));
      page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(mediaBox));
      page.getKey("/Resources").getKey("/XObject").replaceKey("/Fx0", form);
      QPDFPageObjectHelper placed(page);
      const std::string content = placed.placeFormXObject(form, "/Fx0", printable, false, true, true);
      page.replaceKey("/Contents", QPDFObjectHandle::newStream(output.get(), content));
      outputPages.addPage(placed, false);
    }

    QPDFWriter writer(*output);
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace printagent
