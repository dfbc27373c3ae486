// SPDX-License-Identifier: Apache-2.0
#include "printing/pdf/TestPage.h"

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <any>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/Base64.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "printing/PDFPrinter.h"
#include "printing/jobs/PrintDispatch.h"
#include "printing/pdf/PageGeometry.h"

namespace printagent {
namespace {

constexpr double kPointsPerMillimetre = 72 / 25.4;
// Ticks longer than this count would only make a huge page slow to draw.
constexpr double kMaxTicks = 5000;

// A number for a content stream: fixed notation, at most three decimals, whatever the locale.
std::string number(double value) {
  char text[64];
  const double rounded = std::round(value * 1000) / 1000 + 0.0;
  const auto result = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

// Millimetres for the text on the page: at most one decimal ("80", "62.5").
std::string millimetres(double points) {
  char text[64];
  const double value = std::round(points / kPointsPerMillimetre * 10) / 10 + 0.0;
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// UTF-8 text as a PDF string in WinAnsiEncoding: ASCII and Latin-1 letters as they are, any
// other character as "?"; anything outside printable ASCII escaped.
std::string pdfString(std::string_view utf8) {
  std::string out = "(";
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::uint32_t code = lead;
    std::size_t length = 1;
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
      if (i + 1 < utf8.size()) code = ((lead & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
    } else if (lead >= 0x80) {
      code = '?';  // a stray continuation byte
    }
    if (length > 2 || (length == 2 && i + 1 >= utf8.size())) code = '?';
    i += length;
    if (code >= 0x100 || (code >= 0x7F && code < 0xA0)) code = '?';
    if (code == '(' || code == ')' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code < 0x20 || code >= 0x7F) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", code);
      out += octal;
    } else {
      out += static_cast<char>(code);
    }
  }
  return out + ")";
}

// The page's drawing operators, in points from the page's lower-left corner.
class Drawing {
 public:
  void line(double x1, double y1, double x2, double y2) {
    ops_ += number(x1) + " " + number(y1) + " m " + number(x2) + " " + number(y2) + " l S\n";
  }
  void text(const char* font, double size, double x, double y, std::string_view utf8) {
    ops_ += "BT " + std::string(font) + " " + number(size) + " Tf " + number(x) + " " + number(y) +
            " Td " + pdfString(utf8) + " Tj ET\n";
  }
  void raw(std::string_view ops) { ops_ += ops; }
  const std::string& ops() const { return ops_; }

 private:
  std::string ops_;
};

// The ruler: a frame on the page's edges and millimetre ticks inward from each edge, longer
// every 5 and 10 mm, with the centimetres numbered along the top and left edges.
void drawRuler(Drawing& d, double width, double height) {
  d.raw("0 G 0.5 w\n0.25 0.25 " + number(width - 0.5) + " " + number(height - 0.5) + " re S\n");
  d.raw("0.25 w\n");
  const double mm = kPointsPerMillimetre;
  const auto tickLength = [mm](int i) { return i % 10 == 0 ? 4 * mm : i % 5 == 0 ? 2.5 * mm : mm; };
  if (width / mm < kMaxTicks) {
    for (int i = 1; i * mm < width; ++i) {
      const double x = i * mm;
      d.line(x, 0, x, tickLength(i));
      d.line(x, height, x, height - tickLength(i));
      if (i % 10 == 0) d.text("/F1", 5, x - 1.4, height - 4 * mm - 5.5, std::to_string(i / 10));
    }
  }
  if (height / mm < kMaxTicks) {
    for (int i = 1; i * mm < height; ++i) {
      const double y = height - i * mm;  // measured from the top edge, as the numbers read
      d.line(0, y, tickLength(i), y);
      d.line(width, y, width - tickLength(i), y);
      if (i % 10 == 0) d.text("/F1", 5, 4 * mm + 1, y - 1.8, std::to_string(i / 10));
    }
  }
}

// The lines of text, as large as fits (at most 11 pt), centred as a block.
void drawText(Drawing& d, const TestPage::Content& c, double width, double height) {
  const std::vector<std::string> lines = {
      "Type: " + c.type,
      "Printer: " + c.queue,
      "Paper: " + c.paper,
      "Margins: " + c.margins,
      "Printable area: " + millimetres(width) + " \xC3\x97 " + millimetres(height) +
          " mm (the frame)",
      "Printed: " + c.date,
  };
  const std::string title = TestPage::kTitle;
  std::size_t longest = title.size() * 13 / 10;  // the title is 1.3 times as large
  for (const auto& line : lines) longest = std::max(longest, line.size());
  // Clear of the ticks and of the numbers beside them.
  const double insetX = std::min(8 * kPointsPerMillimetre, width / 6);
  const double insetY = std::min(6 * kPointsPerMillimetre, height / 6);
  // Helvetica averages about 0.55 em per character of such text.
  double size = std::min(11.0, (width - 2 * insetX) / (0.55 * static_cast<double>(longest)));
  const double leading = 1.35;
  const double blockLines = 1.3 * leading + static_cast<double>(lines.size()) * leading;
  size = std::max(2.0, std::min(size, (height - 2 * insetY) / blockLines));
  double y = (height + blockLines * size) / 2 - 1.3 * size;
  d.text("/F2", 1.3 * size, insetX, y, title);
  y -= 1.3 * leading * size;
  for (const auto& line : lines) {
    d.text("/F1", size, insetX, y, line);
    y -= leading * size;
  }
}

std::string localDateAndTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

struct Prepared {
  std::shared_ptr<const PDFPrinter> printer;
  TestPage::Content content;
};

std::optional<Prepared> prepare(const SettingsPrinter& record, std::string& reason) {
  std::shared_ptr<PDFPrinter> printer = PDFPrinter::create(record.name);
  if (!printer) {
    reason = "CUPS lists no printer \"" + record.name + "\"";
    return std::nullopt;
  }
  // As a registry build sets up the printer of a stored record.
  printer->paperSize = record.paperSize;
  printer->margins = record.margins;
  printer->orientation = record.orientation.value_or(PaperOrientation::portrait);
  const std::unique_ptr<PrintInfoProtocol> info = printer->printInfo();
  const PointSize sheet =
      info ? PageGeometry::sheetSize(info->paperSize(), info->orientation()) : PointSize{};
  if (!(sheet.width > 0) || !(sheet.height > 0)) {
    reason = "CUPS gives no paper size for \"" + record.name + "\"";
    return std::nullopt;
  }
  const auto area = PageGeometry::printableArea(sheet, info->topMargin(), info->rightMargin(),
                                                info->bottomMargin(), info->leftMargin());
  if (!area) {
    reason = "the margins leave no printable area";
    return std::nullopt;
  }

  Prepared prepared;
  TestPage::Content& c = prepared.content;
  c.type = record.type;
  c.queue = printer->printer()->name();
  // The paper as configured; the orientation says how it comes out.
  const PointSize paper = info->paperSize();
  c.paper = millimetres(paper.width) + " \xC3\x97 " + millimetres(paper.height) + " mm";
  if (!record.paperSize) {
    c.paper += ", printer default";
  } else {
    c.paper += info->orientation() == PaperOrientation::landscape ? ", landscape" : ", portrait";
  }
  c.margins = millimetres(info->topMargin()) + " / " + millimetres(info->rightMargin()) + " / " +
              millimetres(info->bottomMargin()) + " / " + millimetres(info->leftMargin()) +
              " mm (top / right / bottom / left)";
  if (!record.margins) c.margins += ", printer default";
  c.date = localDateAndTime();
  c.area = {area->width, area->height};
  prepared.printer = std::move(printer);
  return prepared;
}

}  // namespace

std::optional<std::string> TestPage::build(const Content& content) {
  const double width = content.area.width;
  const double height = content.area.height;
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) {
    return std::nullopt;
  }
  Drawing drawing;
  // Nothing is drawn outside the page, whatever the text's length.
  drawing.raw("q 0 0 " + number(width) + " " + number(height) + " re W n\n");
  drawRuler(drawing, width, height);
  drawText(drawing, content, width, height);
  drawing.raw("Q\n");

  try {
    auto pdf = QPDF::create();
    pdf->emptyPDF();
    QPDFObjectHandle page = pdf->makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /Resources << /Font <<"
        " /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
        " /F2 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold"
        " /Encoding /WinAnsiEncoding >> >> >> >>"));
    page.replaceKey("/MediaBox",
                    QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(pdf.get(), drawing.ops()));
    QPDFPageDocumentHelper(*pdf).addPage(QPDFPageObjectHelper(page), false);
    std::string bytes;
    Pl_String sink("test page", nullptr, bytes);
    QPDFWriter writer(*pdf);
    writer.setOutputPipeline(&sink);
    writer.write();
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<TestPage::Content> TestPage::contentFor(const SettingsPrinter& printer,
                                                      std::string& reason) {
  auto prepared = prepare(printer, reason);
  if (!prepared) return std::nullopt;
  return std::move(prepared->content);
}

TestPage::Outcome TestPage::print(const SettingsPrinter& printer) {
  std::string reason;
  auto prepared = prepare(printer, reason);
  if (!prepared) return {false, reason};
  const auto pdf = build(prepared->content);
  if (!pdf) return {false, "the test page could not be made"};

  // The waiting dispatch announces a failure on this thread before it returns; the printer
  // handle is this job's own.
  bool failed = false;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const std::shared_ptr<PrinterProtocol>& handle = prepared->printer->printer();
  const auto token = center.addObserver(kPrintFailureNotification, [&](const UserInfo& info) {
    const auto found = info.find("printer");
    if (found == info.end()) return;
    if (const auto* printer = std::any_cast<std::shared_ptr<PrinterProtocol>>(&found->second)) {
      failed = failed || *printer == handle;
    }
  });
  dispatchPrint(prepared->printer, kTitle, encodeBase64(*pdf));
  center.removeObserver(token);
  if (failed) return {false, "the printing system did not take the job"};
  return {true, {}};
}

}  // namespace printagent
