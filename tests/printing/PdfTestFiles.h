// SPDX-License-Identifier: Apache-2.0
#pragma once

// PDFs made for the printing tests with qpdf, and readers for the laid-out output.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace printagent::test {

// Builds small PDFs in memory with qpdf and reads laid-out ones back as plain numbers in points.
// makePdf turns a list of TestPage values into bytes through writePdf, and readPlacedPages parses
// finished bytes and reports where the form on each page lands. Box carries the corners in both
// directions, so a test can compare rectangles without touching qpdf objects. Both functions
// create their own QPDF and share no state.
struct Box {
  double llx = 0;
  double lly = 0;
  double urx = 0;
  double ury = 0;
};

// Every constructor argument has a default, so {612, 792} and std::vector<TestPage>(200) both give
// unrotated 612 by 792 point pages without a crop or trim box.
struct TestPage {
  TestPage(double width = 612, double height = 792, int rotate = 0,
           std::optional<Box> cropBox = std::nullopt,
           std::optional<std::string> content = std::nullopt,
           std::optional<Box> trimBox = std::nullopt)
      : width(width),
        height(height),
        rotate(rotate),
        cropBox(cropBox),
        content(std::move(content)),
        trimBox(trimBox) {}

  double width;
  double height;
  int rotate;
  std::optional<Box> cropBox;
  /// Content stream; by default black over the whole media box.
  std::optional<std::string> content;
  std::optional<Box> trimBox;
};

// The buffer exists only after write() has run. Its bytes are copied into the string, so the
// result does not depend on the writer or the QPDF.
inline std::string writePdf(QPDF& pdf, bool objectStreams = false) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  if (objectStreams) writer.setObjectStreamMode(qpdf_o_generate);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

inline QPDFObjectHandle rectangleArray(const Box& box) {
  return QPDFObjectHandle::newArray(
      QPDFObjectHandle::Rectangle(box.llx, box.lly, box.urx, box.ury));
}

inline std::string makePdf(const std::vector<TestPage>& pages) {
  auto pdf = QPDF::create();
  pdf->emptyPDF();
  QPDFPageDocumentHelper helper(*pdf);
  for (const TestPage& spec : pages) {
    auto page =
        pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /Resources << >> >>"));
    page.replaceKey("/MediaBox", rectangleArray({0, 0, spec.width, spec.height}));
    if (spec.cropBox) page.replaceKey("/CropBox", rectangleArray(*spec.cropBox));
    if (spec.trimBox) page.replaceKey("/TrimBox", rectangleArray(*spec.trimBox));
    if (spec.rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(spec.rotate));
    std::ostringstream fill;
    fill << "0 0 0 rg 0 0 " << spec.width << " " << spec.height << " re f\n";
    page.replaceKey("/Contents",
                    QPDFObjectHandle::newStream(pdf.get(), spec.content.value_or(fill.str())));
    // With false the page is appended, which keeps the output in the order of the list.
    helper.addPage(QPDFPageObjectHelper(page), false);
  }
  return writePdf(*pdf);
}

/// What one output page shows: its MediaBox and where its form XObject lands on it.
struct PlacedPage {
  Box mediaBox;
  Box placed;  // the form's BBox through its /Matrix and the page's cm
};

inline Box toBox(const QPDFObjectHandle::Rectangle& r) {
  return {r.llx, r.lly, r.urx, r.ury};
}

/// Reads every page of a laid-out PDF (one form XObject per page, placed with one cm).
inline std::vector<PlacedPage> readPlacedPages(const std::string& bytes) {
  auto pdf = QPDF::create();
  pdf->setSuppressWarnings(true);
  pdf->processMemoryFile("laid out", bytes.data(), bytes.size());
  std::vector<PlacedPage> result;
  for (auto& page : QPDFPageDocumentHelper(*pdf).getAllPages()) {
    PlacedPage placed;
    placed.mediaBox = toBox(page.getMediaBox().getArrayAsRectangle());
    auto forms = page.getFormXObjects();
    // The placement below is worked out for a single form, so a page with none or several stops
    // the test here instead of giving a misleading box.
    if (forms.size() != 1) throw std::runtime_error("expected one form XObject per page");
    QPDFObjectHandle form = forms.begin()->second;
    // Starts as the identity, which is what a form without /Matrix uses.
    QPDFMatrix matrix;
    if (form.getDict().getKey("/Matrix").isArray()) {
      matrix = QPDFMatrix(form.getDict().getKey("/Matrix").getArrayAsMatrix());
    }
    std::string content;
    for (auto& stream : page.getPageContents()) {
      auto data = stream.getStreamData(qpdf_dl_generalized);
      content.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    std::istringstream tokens(content);
    std::vector<double> numbers;
    std::string token;
    QPDFMatrix cm;
    // Splits on whitespace only and remembers the numbers since the last other token. In "q 0.5 0
    // 0 0.5 10 20 cm", q fails to parse and clears the list, then six numbers collect and cm uses
    // them up.
    while (tokens >> token) {
      if (token == "cm" && numbers.size() >= 6) {
        auto n = numbers.end() - 6;
        cm.concat(QPDFMatrix(n[0], n[1], n[2], n[3], n[4], n[5]));
        numbers.clear();
      } else {
        try {
          numbers.push_back(std::stod(token));
        } catch (const std::exception&) {
          numbers.clear();
        }
      }
    }
    QPDFMatrix total = cm;
    // The form's own matrix applies first and the page's cm second, so the order of the concat
    // matters. With no /Matrix, a BBox of 0 0 100 100 under 0.5 0 0 0.5 10 20 lands at 10 20 60
    // 70.
    total.concat(matrix);
    placed.placed =
        toBox(total.transformRectangle(form.getDict().getKey("/BBox").getArrayAsRectangle()));
    result.push_back(placed);
  }
  return result;
}

}  // namespace printagent::test
