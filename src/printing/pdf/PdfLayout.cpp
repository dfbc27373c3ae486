// SPDX-License-Identifier: Apache-2.0
#include "printing/pdf/PdfLayout.h"

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <vector>

#include "printing/pdf/PDFDocumentImpl.h"
#include "printing/pdf/PageGeometry.h"

namespace printagent {
namespace {

// The page's content streams, still encoded; non-stream entries are skipped.
std::vector<QPDFObjectHandle> contentStreams(QPDFPageObjectHelper& page) {
  QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
  std::vector<QPDFObjectHandle> streams;
  if (contents.isStream()) streams.push_back(contents);
  if (contents.isArray()) {
    for (QPDFObjectHandle item : contents.aitems()) {
      if (item.isStream()) streams.push_back(item);
    }
  }
  return streams;
}

QPDFObjectHandle pageResources(QPDFPageObjectHelper& page) {
  QPDFObjectHandle resources = page.getAttribute("/Resources", false);
  return resources.isDictionary() ? resources : QPDFObjectHandle::newDictionary();
}

// How the page is drawn as a viewer shows it: /Rotate and /UserUnit applied (the matrix),
// cut to the crop box (the box); qpdf's own form would cut to the trim box.
QPDFObjectHandle formDictionaryFor(QPDFPageObjectHelper& page) {
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/BBox",
                  QPDFObjectHandle::newArray(page.getCropBox(false, true).getArrayAsRectangle()));
  dict.replaceKey("/Matrix", QPDFObjectHandle::newArray(page.getMatrixForTransformations()));
  return dict;
}

// The transformation (cm) that puts a form with the dictionary `form` (its /BBox through its
// /Matrix, as a viewer shows the page) where PageGeometry places a page of that size in
// `area`; the form's own /Matrix still applies after it. Identity for a box without size.
QPDFMatrix placementFor(QPDFObjectHandle form, const PageRect& area) {
  QPDFMatrix matrix;
  if (form.getKey("/Matrix").isMatrix()) {
    matrix = QPDFMatrix(form.getKey("/Matrix").getArrayAsMatrix());
  }
  if (!form.getKey("/BBox").isRectangle()) return {};
  const auto shown = matrix.transformRectangle(form.getKey("/BBox").getArrayAsRectangle());
  const auto placement = PageGeometry::fit({shown.urx - shown.llx, shown.ury - shown.lly}, area);
  if (!placement) return {};
  const double s = placement->scale;
  return {s, 0, 0, s, placement->rect.x - s * shown.llx, placement->rect.y - s * shown.lly};
}

// The page's resources, content streams and group copied into `output` in one go, inside a
// holder dictionary: qpdf copies objects reached from the one it is given, and nulls out pages
// among them; handed a page-tree node itself (resources may name anything), it would leave the
// output unwritable.
QPDFObjectHandle copyPageParts(QPDF& output, QPDF& source, QPDFPageObjectHelper& page,
                               const std::vector<QPDFObjectHandle>& streams,
                               QPDFObjectHandle group) {
  QPDFObjectHandle holder = QPDFObjectHandle::newDictionary();
  holder.replaceKey("/Resources", pageResources(page));
  QPDFObjectHandle contents = QPDFObjectHandle::newArray();
  for (const QPDFObjectHandle& stream : streams) contents.appendItem(stream);
  holder.replaceKey("/Contents", contents);
  if (group.isDictionary()) holder.replaceKey("/Group", group);
  return output.copyForeignObject(source.makeIndirectObject(holder));
}

}  // namespace

PointSize PdfLayout::sheetSize(const Sheet& sheet) {
  return PageGeometry::sheetSize(sheet.paperSize, sheet.orientation);
}

std::optional<std::string> PdfLayout::layOut(const PDFDocument& document, const Sheet& sheet) {
  const PointSize size = sheetSize(sheet);
  const auto area =
      PageGeometry::printableArea(size, sheet.top, sheet.right, sheet.bottom, sheet.left);
  if (!area) return std::nullopt;

  try {
    // The result is written straight into the string, sized for about the input's size up
    // front.
    std::string pdf;
    pdf.reserve(document.impl_->bytes.size() + 64 * 1024);
    Pl_String sink("layout", nullptr, pdf);
    QPDF& source = *document.impl_->qpdf;
    auto output = QPDF::create();
    output->setSuppressWarnings(true);
    output->emptyPDF();
    QPDFPageDocumentHelper outputPages(*output);
    const QPDFObjectHandle::Rectangle mediaBox(0, 0, size.width, size.height);

    for (QPDFPageObjectHelper& sourcePage : QPDFPageDocumentHelper(source).getAllPages()) {
      QPDFObjectHandle page =
          output->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /Resources << >> >>"));
      page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(mediaBox));
      QPDFPageObjectHelper placed(page);
      const std::vector<QPDFObjectHandle> streams = contentStreams(sourcePage);
      QPDFObjectHandle form = formDictionaryFor(sourcePage);
      QPDFObjectHandle group = sourcePage.getObjectHandle().getKey("/Group");
      if (group.isDictionary()) form.replaceKey("/Group", group);

      if (streams.size() == 1) {
        // The page's one content stream becomes a form XObject as it is, still encoded.
        QPDFObjectHandle stream = QPDFObjectHandle(streams.front()).copyStream();
        for (const auto& [key, value] : form.ditems()) stream.getDict().replaceKey(key, value);
        stream.getDict().replaceKey("/Resources", pageResources(sourcePage));
        page.getKey("/Resources")
            .replaceKey("/XObject", QPDFObjectHandle::parse("<< /Fx0 null >>"));
        QPDFObjectHandle copied = output->copyForeignObject(stream);
        page.getKey("/Resources").getKey("/XObject").replaceKey("/Fx0", copied);
        const std::string content =
            "q\n" + placementFor(copied.getDict(), *area).unparse() + " cm\n/Fx0 Do\nQ\n";
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(output.get(), content));
      } else {
        // Several content streams (annotations drawn in add some) cannot be one form without
        // decoding them: the page draws them itself, in turn, between a save that sets the
        // form's transformation and clip and a restore.
        QPDFMatrix placement = placementFor(form, *area);
        placement.concat(QPDFMatrix(form.getKey("/Matrix").getArrayAsMatrix()));
        const QPDFObjectHandle::Rectangle box = form.getKey("/BBox").getArrayAsRectangle();
        const std::string prefix = "q\n" + placement.unparse() + " cm\n" +
                                   QPDFObjectHandle::newReal(box.llx, 5).unparse() + " " +
                                   QPDFObjectHandle::newReal(box.lly, 5).unparse() + " " +
                                   QPDFObjectHandle::newReal(box.urx - box.llx, 5).unparse() + " " +
                                   QPDFObjectHandle::newReal(box.ury - box.lly, 5).unparse() +
                                   " re W n\n";
        QPDFObjectHandle parts = copyPageParts(*output, source, sourcePage, streams, group);
        QPDFObjectHandle contents = QPDFObjectHandle::newArray();
        contents.appendItem(QPDFObjectHandle::newStream(output.get(), prefix));
        for (QPDFObjectHandle stream : parts.getKey("/Contents").aitems()) {
          contents.appendItem(stream);
        }
        contents.appendItem(QPDFObjectHandle::newStream(output.get(), "\nQ\n"));
        page.replaceKey("/Contents", contents);
        page.replaceKey("/Resources", parts.getKey("/Resources"));
        if (group.isDictionary()) page.replaceKey("/Group", parts.getKey("/Group"));
      }
      outputPages.addPage(placed, false);
    }

    // Streams are written as they came, still encoded: nothing is inflated and compressed
    // again, so a stream that inflates to gigabytes costs only its own bytes.
    QPDFWriter writer(*output);
    writer.setOutputPipeline(&sink);
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    return pdf;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace printagent
