// SPDX-License-Identifier: Apache-2.0
// What of a document's annotations reaches the printed sheet: the normal appearance of each
// annotation a viewer prints, nothing of the others.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "PdfTestFiles.h"
#include "printing/pdf/PDFDocument.h"
#include "printing/pdf/PdfLayout.h"
#include "support/TempDir.h"

namespace printagent {
namespace {

// Builds a one-page PDF in memory, lays it out on a sheet as for printing, extracts the sheet's
// text with pdftotext and looks for marker words. The page and each appearance carry a word of
// their own, so finding it tells whether that part was drawn. The test needs pdftotext on the
// path.
constexpr int kPrint = 1 << 2;
// PDF counts flag bits from 1: Hidden is bit 2, value 2, and Print is bit 3, value 4.
constexpr int kHidden = 1 << 1;

// A form XObject that writes `text` in Helvetica.
QPDFObjectHandle textAppearance(QPDF& pdf, QPDFObjectHandle font, const std::string& text) {
  // The text goes into a PDF string literal unescaped, so it must not contain backslashes or
  // unbalanced parentheses.
  QPDFObjectHandle stream =
      QPDFObjectHandle::newStream(&pdf, "BT /F1 10 Tf 2 8 Td (" + text + ") Tj ET");
  stream.replaceDict(QPDFObjectHandle::parse(
      "<< /Type /XObject /Subtype /Form /BBox [0 0 200 24] /Resources << /Font << >> >> >>"));
  // The handles refer to the stream's own dictionaries, so this changes them in place. The name
  // must match the /F1 used in the content.
  stream.getDict().getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
  return stream;
}

// One letter page with its own text and these annotations: four stamps (printing; not
// printing; printing but hidden; printing with two appearance states, "On" selected) and a
// filled text field whose appearance the viewer is asked to make (NeedAppearances).
std::string annotatedPdf() {
  auto pdf = QPDF::create();
  pdf->emptyPDF();
  QPDFObjectHandle font = pdf->makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  QPDFObjectHandle page = pdf->makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << >> >> >>"));
  page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(
                                   pdf.get(), "BT /F1 12 Tf 72 720 Td (PAGETEXT) Tj ET"));

  QPDFObjectHandle annots = QPDFObjectHandle::newArray();
  // Stamps are 24 points high and step down by 60, from 600 to 420, with the field below them at
  // 300. Nothing overlaps, so the extracted words stay whole.
  int y = 600;
  // The normal appearance is either a stream, or a dictionary of streams from which the state
  // picks one through /AS.
  const auto stamp = [&](int flags, QPDFObjectHandle normal, const char* state) {
    QPDFObjectHandle annot = pdf->makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Stamp /AP << >> >>"));
    // The rectangle is 200 by 24, the same size as the appearance's /BBox, so the text is drawn
    // unscaled.
    annot.replaceKey("/Rect",
                     QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(72, y, 272, y + 24)));
    annot.replaceKey("/F", QPDFObjectHandle::newInteger(flags));
    annot.getKey("/AP").replaceKey("/N", normal);
    if (state != nullptr) annot.replaceKey("/AS", QPDFObjectHandle::newName(state));
    annots.appendItem(annot);
    y -= 60;
  };
  stamp(kPrint, textAppearance(*pdf, font, "PRINTEDSTAMP"), nullptr);
  stamp(0, textAppearance(*pdf, font, "SCREENONLYSTAMP"), nullptr);
  stamp(kPrint | kHidden, textAppearance(*pdf, font, "HIDDENSTAMP"), nullptr);
  QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
  states.replaceKey("/On", textAppearance(*pdf, font, "CHOSENSTATE"));
  states.replaceKey("/Off", textAppearance(*pdf, font, "OTHERSTATE"));
  stamp(kPrint, states, "/On");

  // The field has a value but no /AP entry, so FIELDVALUE reaches the sheet only if an appearance
  // is generated for it. Its /F 4 is the Print flag.
  QPDFObjectHandle field = pdf->makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (FIELDVALUE)"
                              " /Rect [72 300 372 324] /F 4 /DA (/Helv 12 Tf 0 g) >>"));
  field.replaceKey("/P", page);
  // Field and widget are one indirect object, listed both among the page's annotations and in the
  // form's /Fields.
  annots.appendItem(field);
  page.replaceKey("/Annots", annots);
  QPDFObjectHandle form = QPDFObjectHandle::parse(
      "<< /NeedAppearances true /DA (/Helv 0 Tf 0 g) /DR << /Font << >> >> /Fields [] >>");
  // The default appearance strings name /Helv, which is looked up in the form's /DR resources.
  form.getKey("/DR").getKey("/Font").replaceKey("/Helv", font);
  form.getKey("/Fields").appendItem(field);
  pdf->getRoot().replaceKey("/AcroForm", pdf->makeIndirectObject(form));
  QPDFPageDocumentHelper(*pdf).addPage(QPDFPageObjectHelper(page), false);
  return test::writePdf(*pdf);
}

std::string textOf(const std::string& pdf) {
  test::TempDir dir;
  // The unnamed stream closes with this statement, so the file is complete when pdftotext opens
  // it.
  std::ofstream(dir / "in.pdf", std::ios::binary) << pdf;
  const std::string command =
      "pdftotext -q '" + (dir / "in.pdf").string() + "' '" + (dir / "out.txt").string() + "'";
  // Failing loudly matters here: empty text would satisfy the cases that expect a word to be
  // absent.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("pdftotext failed");
  std::ifstream in(dir / "out.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AnnotationPrintingTest, TheSheetShowsTheAppearanceOfAnnotationsThatPrintAndNoOthers) {
  auto document = PDFDocument::open(annotatedPdf());
  ASSERT_TRUE(document.has_value());
  // The letter page of 612 by 792 points goes onto a 595 by 842 sheet with margins of 18, so there
  // are 559 by 806 points between the margins.
  const auto sheet =
      PdfLayout::layOut(*document, {{595, 842}, PaperOrientation::portrait, 18, 18, 18, 18});
  ASSERT_TRUE(sheet.has_value());
  const std::string text = textOf(*sheet);

  const struct {
    const char* what;
    const char* text;
    bool printed;
  } cases[] = {
      {"the page's own content", "PAGETEXT", true},
      {"a stamp with the Print flag", "PRINTEDSTAMP", true},
      {"a stamp without the Print flag", "SCREENONLYSTAMP", false},
      {"a hidden stamp with the Print flag", "HIDDENSTAMP", false},
      {"the selected appearance state", "CHOSENSTATE", true},
      {"the other appearance state", "OTHERSTATE", false},
      {"a filled text field needing its appearance", "FIELDVALUE", true},
  };
  // The words that must appear also guard the others: a blank or unreadable sheet cannot pass.
  for (const auto& c : cases) {
    EXPECT_EQ(text.find(c.text) != std::string::npos, c.printed) << c.what << "\n" << text;
  }
}

}  // namespace
}  // namespace printagent
