// SPDX-License-Identifier: Apache-2.0
#include "printing/PdfLayout.h"

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>

#include "printing/PDFDocumentImpl.h"

namespace printagent {
namespace {

// A form XObject that draws the page as a viewer shows it: /Rotate and /UserUnit applied,
// cut to the crop box. A page with one content stream lends it to the form as it is, still
// encoded, so nothing is decoded and compressed again; several streams are joined by qpdf.
QPDFObjectHandle formXObjectFor(QPDFPageObjectHelper& page) {
  QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
  if (contents.isArray() && contents.getArrayNItems() == 1) contents = contents.getArrayItem(0);
  QPDFObjectHandle form;
  if (contents.isStream()) {
    form = contents.copyStream();
    QPDFObjectHandle dict = form.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    dict.replaceKey("/Resources",
                    resources.isDictionary() ? resources : QPDFObjectHandle::newDictionary());
    QPDFObjectHandle group = page.getObjectHandle().getKey("/Group");
    if (group.isDictionary()) dict.replaceKey("/Group", group);
    dict.replaceKey("/Matrix", QPDFObjectHandle::newArray(page.getMatrixForTransformations()));
  } else {
    form = page.getFormXObjectForPage(true);
  }
  // qpdf bounds the form by the trim box; a viewer shows the crop box.
  form.getDict().replaceKey(
      "/BBox", QPDFObjectHandle::newArray(page.getCropBox(false, true).getArrayAsRectangle()));
  return form;
}

}  // namespace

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
      QPDFObjectHandle form = output->copyForeignObject(formXObjectFor(sourcePage));

      QPDFObjectHandle page = output->makeIndirectObject(
          QPDFObjectHandle::parse("<< /Type /Page /Resources << /XObject << >> >> >>"));
      page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(mediaBox));
      page.getKey("/Resources").getKey("/XObject").replaceKey("/Fx0", form);
      QPDFPageObjectHelper placed(page);
      const std::string content =
          placed.placeFormXObject(form, "/Fx0", printable, false, true, true);
      page.replaceKey("/Contents", QPDFObjectHandle::newStream(output.get(), content));
      outputPages.addPage(placed, false);
    }

    // Written straight into the result, sized for about the input's size up front: qpdf's
    // memory output would hold the document twice more (its chunks, then one buffer).
    std::string pdf;
    pdf.reserve(document.impl_->bytes.size() + 64 * 1024);
    Pl_String sink("layout", nullptr, pdf);
    QPDFWriter writer(*output);
    writer.setOutputPipeline(&sink);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    return pdf;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace printagent
