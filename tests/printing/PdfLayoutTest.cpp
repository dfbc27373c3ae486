// SPDX-License-Identifier: Apache-2.0
#include "printing/pdf/PdfLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include <zlib.h>

#include "PdfTestFiles.h"
#include "printing/pdf/PDFDocument.h"
#include "support/HostilePdf.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"

namespace printagent {
namespace {

using test::Box;
using test::makePdf;
using test::PlacedPage;
using test::readPlacedPages;
using test::TestPage;

// Checks PdfLayout::layOut, which places every page of a PDF on a sheet of given size, orientation
// and margins. Inputs are built in memory and opened; the output is then examined in three ways:
// its boxes and placement are read back, its streams are compared byte for byte, or a page is
// rendered with pdftoppm and its pixels are inspected. The expected rectangle comes from fitted,
// which works out the scale and centring itself instead of asking the layout code.
constexpr double mm(double millimetres) {
  return millimetres * 72 / 25.4;
}

// Throws instead of returning an empty result, so a broken input ends the test with a message and
// callers can use the document directly.
PDFDocument open(const std::vector<TestPage>& pages) {
  auto document = PDFDocument::open(makePdf(pages));
  if (!document) throw std::runtime_error("test PDF did not open");
  return std::move(*document);
}

// Where a page of `visibleWidth` x `visibleHeight` must land: scaled to fit the area inside
// the margins, aspect kept, centred.
Box fitted(double visibleWidth, double visibleHeight, const PdfLayout::Sheet& sheet) {
  const PointSize size = PdfLayout::sheetSize(sheet);
  const double areaWidth = size.width - sheet.left - sheet.right;
  const double areaHeight = size.height - sheet.bottom - sheet.top;
  // The smaller ratio wins, so the page touches the area on one axis. For a 100 x 50 page on A4
  // with margins of 20 the area is 555.28 x 801.89 and the ratios are 5.553 and 16.04. The page
  // becomes 555.28 x 277.64, and half of the 524.25 left over puts its lower edge at 20 + 262.13 =
  // 282.13.
  const double scale = std::min(areaWidth / visibleWidth, areaHeight / visibleHeight);
  const double x = sheet.left + (areaWidth - visibleWidth * scale) / 2;
  const double y = sheet.bottom + (areaHeight - visibleHeight * scale) / 2;
  return {x, y, x + visibleWidth * scale, y + visibleHeight * scale};
}

// The placement matrix is written with five decimals: a few thousandths of a point off.
void expectBox(const Box& actual, const Box& expected, const std::string& what) {
  EXPECT_NEAR(actual.llx, expected.llx, 0.01) << what;
  EXPECT_NEAR(actual.lly, expected.lly, 0.01) << what;
  EXPECT_NEAR(actual.urx, expected.urx, 0.01) << what;
  EXPECT_NEAR(actual.ury, expected.ury, 0.01) << what;
}

TEST(PdfLayoutTest, PlacesEachPageInsideTheMarginsScaledToFitAndCentred) {
  const PdfLayout::Sheet label{
      {mm(80), mm(200)}, PaperOrientation::portrait, mm(5), mm(3), mm(7), mm(4)};
  PdfLayout::Sheet landscape = label;
  landscape.orientation = PaperOrientation::landscape;
  const PdfLayout::Sheet a4{{mm(210), mm(297)}, PaperOrientation::portrait, 20, 20, 20, 20};

  const struct {
    const char* name;
    // The members are width, height, rotation, crop box, content and trim box. The trim box case
    // sets both boxes and expects the 300 x 600 of the crop box, so the trim box must have no
    // influence.
    TestPage page;
    PdfLayout::Sheet sheet;
    double visibleWidth, visibleHeight;  // the page as a viewer shows it
  } cases[] = {
      {"letter page shrunk onto 80 x 200 mm", {612, 792}, label, 612, 792},
      {"small page enlarged onto A4", {100, 50}, a4, 100, 50},
      {"landscape sheet keeps the page upright", {612, 792}, landscape, 612, 792},
      {"wide page on landscape sheet", {800, 300}, landscape, 800, 300},
      {"rotate 90 and crop box", {612, 792, 90, Box{100, 100, 400, 300}}, a4, 200, 300},
      {"rotate 180", {300, 500, 180}, label, 300, 500},
      {"crop box, not trim box",
       {612, 792, 0, Box{50, 50, 350, 650}, std::nullopt, Box{0, 0, 100, 100}},
       a4,
       300,
       600},
      {"rotate 270 on landscape", {300, 500, 270}, landscape, 500, 300},
  };
  for (const auto& c : cases) {
    // The same page is given twice: each copy must get a sheet of its own with the same placement,
    // so nothing may carry over from the first to the second.
    auto pdf = PdfLayout::layOut(open({c.page, c.page}), c.sheet);
    ASSERT_TRUE(pdf.has_value()) << c.name;
    const std::vector<PlacedPage> pages = readPlacedPages(*pdf);
    ASSERT_EQ(pages.size(), 2u) << c.name;
    const PointSize size = PdfLayout::sheetSize(c.sheet);
    for (const PlacedPage& page : pages) {
      // The sheet starts at the origin whatever boxes the input page had.
      expectBox(page.mediaBox, {0, 0, size.width, size.height}, c.name);
      expectBox(page.placed, fitted(c.visibleWidth, c.visibleHeight, c.sheet), c.name);
    }
  }
}

TEST(PdfLayoutTest, LandscapeSwapsTheSheetAndOtherValuesArePortrait) {
  const PdfLayout::Sheet portrait{{mm(80), mm(200)}, PaperOrientation::portrait};
  PdfLayout::Sheet landscape = portrait;
  landscape.orientation = PaperOrientation::landscape;
  PdfLayout::Sheet unknown = portrait;
  // No enumerator is expected to have this value; it stands for input out of range, which has to
  // behave as portrait.
  unknown.orientation = static_cast<PaperOrientation>(7);

  EXPECT_EQ(PdfLayout::sheetSize(portrait), (PointSize{mm(80), mm(200)}));
  EXPECT_EQ(PdfLayout::sheetSize(landscape), (PointSize{mm(200), mm(80)}));
  EXPECT_EQ(PdfLayout::sheetSize(unknown), (PointSize{mm(80), mm(200)}));
}

TEST(PdfLayoutTest, RefusesSheetsWithoutPrintableArea) {
  const PDFDocument document = open({TestPage{}});
  const PdfLayout::Sheet sheets[] = {
      {{100, 100}, PaperOrientation::portrait, 50, 0, 50, 0},
      {{100, 100}, PaperOrientation::portrait, 0, 60, 0, 40},
      {{0, 0}, PaperOrientation::portrait},
      {{NAN, 100}, PaperOrientation::portrait},
  };
  // Margins that use up a side exactly, a sheet without size and a NaN width all give an empty
  // result rather than a PDF with a page that cannot be seen.
  for (const auto& sheet : sheets) EXPECT_FALSE(PdfLayout::layOut(document, sheet).has_value());
}

// Renders one page (the first by default) at 72 dpi (one pixel per point) as 8-bit grey.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::string pixels;
  // Pixel value at point (x, y) in PDF coordinates (origin bottom left).
  int at(int x, int y) const {
    // Rows are stored from the top down while PDF counts y from the bottom, so y = 0 in an image
    // 10 high reads row 9. The cast matters because char may be signed, and white, 255, would
    // otherwise come out as -1.
    return static_cast<unsigned char>(
        pixels[static_cast<std::size_t>((height - 1 - y) * width + x)]);
  }
};

// Needs the pdftoppm command on the machine; a non-zero exit status becomes an exception. The
// input and output live in a temporary folder that lasts as long as this call.
GreyImage render(const std::string& pdf, int page = 1) {
  test::TempDir dir;
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // command reads it.
  std::ofstream(dir / "in.pdf", std::ios::binary) << pdf;
  // With -singlefile the output name gets no page number, which is why it can be read back as
  // out.pgm whichever page was asked for.
  const std::string command = "pdftoppm -r 72 -gray -singlefile -f " + std::to_string(page) + " '" +
                              (dir / "in.pdf").string() + "' '" + (dir / "out").string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("pdftoppm failed");
  std::ifstream in(dir / "out.pgm", std::ios::binary);
  std::string magic;
  int maxValue = 0;
  GreyImage image;
  in >> magic >> image.width >> image.height >> maxValue;
  // Reading maxValue stops in front of the single whitespace byte that ends the header. It must be
  // taken off, or the pixels would all be shifted by one.
  in.get();
  // A stream buffer iterator passes on raw bytes; formatted reading would drop pixels whose value
  // happens to be a whitespace character.
  image.pixels.assign(std::istreambuf_iterator<char>(in), {});
  // P5 is binary grey. One byte per pixel is expected, so width * height also catches output that
  // was cut short.
  if (magic != "P5" || image.pixels.size() != std::size_t(image.width * image.height)) {
    throw std::runtime_error("unexpected pdftoppm output");
  }
  return image;
}

TEST(PdfLayoutTest, InkLandsOnlyInsideThePlacedCropBox) {
  // Black over the whole media box; only the crop box may show, rotated, inside the margins.
  const PdfLayout::Sheet sheet{{mm(80), mm(200)}, PaperOrientation::portrait, 30, 10, 20, 15};
  auto pdf = PdfLayout::layOut(open({{612, 792, 90, Box{100, 100, 400, 300}}}), sheet);
  ASSERT_TRUE(pdf.has_value());
  // The crop box is 300 x 200 and the page is rotated by 90 degrees, so it shows as 200 x 300.
  const Box placed = fitted(200, 300, sheet);
  const GreyImage image = render(*pdf);

  int strayInk = 0;
  int missingInk = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Tests the centre of the pixel, as pixel x covers the points from x to x + 1.
      const double cx = x + 0.5, cy = y + 0.5;
      // A band of one point on either side of the edge belongs to neither set, because edge pixels
      // are blended to grey. Elsewhere ink has to be nearly black inside and the paper nearly
      // white outside.
      const bool inside =
          cx > placed.llx + 1 && cx < placed.urx - 1 && cy > placed.lly + 1 && cy < placed.ury - 1;
      const bool outside =
          cx < placed.llx - 1 || cx > placed.urx + 1 || cy < placed.lly - 1 || cy > placed.ury + 1;
      if (outside && image.at(x, y) < 250) ++strayInk;
      if (inside && image.at(x, y) > 5) ++missingInk;
    }
  }
  EXPECT_EQ(strayInk, 0);
  EXPECT_EQ(missingInk, 0);
}

// Counts image objects, including ones that no page draws. An image written inline in a content
// stream is not an object and is not counted.
int countImages(const std::string& pdf) {
  auto parsed = QPDF::create();
  parsed->processMemoryFile("output", pdf.data(), pdf.size());
  int images = 0;
  for (QPDFObjectHandle& object : parsed->getAllObjects()) {
    if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) {
      ++images;
    }
  }
  return images;
}

TEST(PdfLayoutTest, VectorContentStaysVectorAndTheOutputStaysNearTheInputSize) {
  std::ostringstream paths;
  // The fixed seed repeats the same drawing on each run. Random coordinates compress poorly, so
  // the input is large enough for the size comparison below to mean something.
  std::mt19937 generator(7);
  std::uniform_real_distribution<double> coordinate(0, 600);
  paths.precision(5);
  for (int i = 0; i < 4000; ++i) {
    paths << coordinate(generator) << ' ' << coordinate(generator) << " m " << coordinate(generator)
          << ' ' << coordinate(generator) << " l S\n";
  }
  std::vector<TestPage> pages(5, TestPage{612, 792, 0, std::nullopt, paths.str()});
  const std::string input = makePdf(pages);
  auto document = PDFDocument::open(input);
  ASSERT_TRUE(document.has_value());

  auto output = PdfLayout::layOut(*document, {{mm(80), mm(200)}, PaperOrientation::portrait});
  ASSERT_TRUE(output.has_value());
  // The extra fifth is room for what the layout adds to each page. Content that was decompressed,
  // duplicated or turned into pixels would be expected to go past it.
  EXPECT_LE(static_cast<double>(output->size()), 1.2 * static_cast<double>(input.size()));
  EXPECT_EQ(countImages(*output), 0);
  EXPECT_EQ(readPlacedPages(*output).size(), 5u);
}

std::string deflated(const std::string& bytes) {
  // compressBound gives the worst case, so the buffer is large enough to begin with. compress2
  // then sets size to the bytes used, and the resize cuts off the rest.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 9);
  out.resize(size);
  return out;
}

// Two pages: one whose content is a single Flate stream; one whose content is split over three
// streams (Flate, plain, Flate; the split falls inside an operation) and which draws an image
// filtered [/FlateDecode /FlateDecode]. Rotated 90 degrees with a crop box, both fill the crop
// box black.
std::string encodedStreamsPdf() {
  auto pdf = QPDF::create();
  pdf->emptyPDF();
  // Compresses the data as many times as layers says and names the filter once for each pass. With
  // 0 layers the filter is null, so the data stays plain.
  const auto flate = [&](const std::string& data, int layers) {
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(pdf.get());
    std::string encoded = data;
    QPDFObjectHandle filters = QPDFObjectHandle::newArray();
    for (int i = 0; i < layers; ++i) {
      encoded = deflated(encoded);
      filters.appendItem(QPDFObjectHandle::newName("/FlateDecode"));
    }
    stream.replaceStreamData(encoded, layers == 0 ? QPDFObjectHandle::newNull() : filters,
                             QPDFObjectHandle::newNull());
    return stream;
  };
  // 64 x 64 zero bytes at 8 bits of DeviceGray are a black square. Two passes make the image one
  // whose filter entry is an array of two names.
  QPDFObjectHandle image = flate(std::string(64 * 64, '\0'), 2);
  image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(64));
  image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(64));
  image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
  image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));

  QPDFPageDocumentHelper pages(*pdf);
  for (int split = 0; split < 2; ++split) {
    QPDFObjectHandle page = pdf->makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 612 792] /CropBox [100 100 400 300] /Rotate 90"
        " /Resources << /XObject << >> >> >>"));
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image);
    // The rectangle covers the whole media box, so black outside the crop box would be seen if
    // clipping failed. The image is 10 x 10 points at (150, 150), inside the crop box and black on
    // black: it is there for its stream and leaves the picture unchanged.
    const std::string fill = "0 0 0 rg 0 0 612 792 re f\nq 10 0 0 10 150 150 cm /Im0 Do Q\n";
    if (split == 0) {
      page.replaceKey("/Contents", flate(fill, 1));
    } else {
      QPDFObjectHandle contents = QPDFObjectHandle::newArray();
      // The three pieces join to the same operations as the single stream. The rectangle's
      // operands begin here and its operator is in the next piece, so a layout that wrapped or ran
      // the pieces separately would break it.
      contents.appendItem(flate("0 0 0 rg 0 0", 1));
      contents.appendItem(flate(" 612 792 re", 0));
      contents.appendItem(flate(" f\nq 10 0 0 10 150 150 cm /Im0 Do Q\n", 1));
      page.replaceKey("/Contents", contents);
    }
    pages.addPage(QPDFPageObjectHelper(page), false);
  }
  return test::writePdf(*pdf);
}

// Every stream's filters and encoded bytes.
std::multiset<std::pair<std::string, std::string>> encodedStreams(const std::string& bytes) {
  auto pdf = QPDF::create();
  pdf->processMemoryFile("pdf", bytes.data(), bytes.size());
  std::multiset<std::pair<std::string, std::string>> streams;
  for (QPDFObjectHandle& object : pdf->getAllObjects()) {
    if (!object.isStream()) continue;
    // Raw data is the stream as stored, before any filter is undone, so recompressing it would
    // change the pair even if the content stayed the same.
    auto raw = object.getRawStreamData();
    streams.emplace(object.getDict().getKey("/Filter").unparse(),
                    std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
  }
  return streams;
}

TEST(PdfLayoutTest, EveryStreamIsCopiedAsItIsEncoded) {
  const std::string input = encodedStreamsPdf();
  auto document = PDFDocument::open(input);
  ASSERT_TRUE(document.has_value());
  auto output = PdfLayout::layOut(*document, {{mm(80), mm(200)}, PaperOrientation::portrait});
  ASSERT_TRUE(output.has_value());

  const auto before = encodedStreams(input);
  const auto after = encodedStreams(*output);
  for (const auto& stream : before) {
    // At least as many, not exactly as many: the layout may add streams of its own. Counting
    // matters because two input streams can be identical, and both have to be found again.
    EXPECT_GE(after.count(stream), before.count(stream))
        << "filters " << stream.first << ", " << stream.second.size() << " bytes";
  }
}

TEST(PdfLayoutTest, PagesOfOneOrSeveralContentStreamsLandAlike) {
  const PdfLayout::Sheet sheet{{mm(80), mm(200)}, PaperOrientation::portrait, 30, 10, 20, 15};
  auto document = PDFDocument::open(encodedStreamsPdf());
  ASSERT_TRUE(document.has_value());
  auto pdf = PdfLayout::layOut(*document, sheet);
  ASSERT_TRUE(pdf.has_value());
  // Both pages have the same crop box, rotation and fill, so one expected rectangle serves for
  // both.
  const Box placed = fitted(200, 300, sheet);

  for (int pageIndex = 0; pageIndex < 2; ++pageIndex) {
    // pdftoppm numbers pages from 1, the loop from 0.
    const GreyImage image = render(*pdf, pageIndex + 1);
    int strayInk = 0;
    int missingInk = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        const bool inside = cx > placed.llx + 1 && cx < placed.urx - 1 && cy > placed.lly + 1 &&
                            cy < placed.ury - 1;
        const bool outside = cx < placed.llx - 1 || cx > placed.urx + 1 || cy < placed.lly - 1 ||
                             cy > placed.ury + 1;
        // The band and thresholds are those of the single-page ink test. A split stream that was
        // joined wrongly would lose the fill and show up as missing ink on page 2 alone.
        if (outside && image.at(x, y) < 250) ++strayInk;
        if (inside && image.at(x, y) > 5) ++missingInk;
      }
    }
    EXPECT_EQ(strayInk, 0) << "page " << pageIndex + 1;
    EXPECT_EQ(missingInk, 0) << "page " << pageIndex + 1;
  }
}

TEST(PdfLayoutTest, PagesWhoseResourcesNameThePageTreeStillLayOut) {
  // /Resources names object 2, the page tree root, whose /Kids lead back to this very page.
  // Copying the page's resources therefore runs into a loop, and copying them along with the tree
  // must not add pages.
  const auto pdf = [](const std::string& contents) {
    return test::rawPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources 2 0 R /Contents " +
            contents + " >>",
        "<< /Length 27 >>\nstream\n0 0 0 rg 0 0 100 100 re f\nendstream",
    });
  };
  // None, one and two content streams, so that each way of supplying /Contents meets the loop. The
  // last names the same stream twice.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no content", pdf("null")},
      {"one content stream", pdf("4 0 R")},
      {"two content streams", pdf("[4 0 R 4 0 R]")},
  };
  for (const auto& c : cases) {
    auto document = PDFDocument::open(c.bytes);
    ASSERT_TRUE(document.has_value()) << c.name;
    auto output = PdfLayout::layOut(*document, {{595, 842}, PaperOrientation::portrait});
    ASSERT_TRUE(output.has_value()) << c.name;
    // One page in, one page out, although the copied resources can reach the input's page tree.
    EXPECT_EQ(test::pdfPageBoxes(*output).size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace printagent
