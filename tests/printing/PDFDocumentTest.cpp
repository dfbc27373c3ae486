// SPDX-License-Identifier: Apache-2.0
#include "printing/pdf/PDFDocument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "PdfTestFiles.h"
#include "support/HostilePdf.h"

namespace printagent {
namespace {

using test::makePdf;
using test::rawPdf;
using test::TestPage;

// Feeds PDFDocument::open well-formed, damaged and deliberately extreme PDFs and checks which ones
// it opens. Ordinary files come from makePdf; pageTree, chainOfNodes and imagePdf write raw
// objects, so that loops, repeated kids and huge declared images can be expressed at all. Refusal
// is an empty result, and an opened document is asked for its page count.
std::string jpegBytes() {
  const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',
                                'F',  0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01,
                                0x00, 0x00, 0xFF, 0xDB, 0x00, 0x03, 0x00, 0xFF, 0xD9};
  return std::string(reinterpret_cast<const char*>(jpeg), sizeof jpeg);
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string randomBytes(std::size_t count) {
  std::mt19937 generator(1234);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The result is a well-formed PDF with a catalog and an empty page tree, so the lack of pages is
// its one ground for refusal.
std::string pdfWithoutPages() {
  auto pdf = QPDF::create();
  pdf->emptyPDF();
  return test::writePdf(*pdf);
}

TEST(PDFDocumentTest, OpensPdfBytes) {
  EXPECT_TRUE(PDFDocument::open(makePdf({TestPage{}})).has_value());
  EXPECT_TRUE(PDFDocument::open(makePdf({TestPage{}, TestPage{}, TestPage{}})).has_value());
}

TEST(PDFDocumentTest, RefusesBytesThatAreNotAPdfWithPages) {
  // Two good pages are the source of the damaged cases below, so each of those fails through its
  // cut or its prefix and not through the pages.
  const std::string pdf = makePdf({TestPage{}, TestPage{}});
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"random bytes", randomBytes(4096)},
      {"jpeg", jpegBytes()},
      {"html", "<!DOCTYPE html><html><body>not a pdf</body></html>"},
      {"header only", "%PDF-1.7\n"},
      {"truncated to half", pdf.substr(0, pdf.size() / 2)},
      {"truncated before the trailer", pdf.substr(0, pdf.rfind("trailer"))},
      {"junk before the header", "junk\n" + pdf},
      {"jpeg followed by a pdf", jpegBytes() + pdf},
      {"no pages", pdfWithoutPages()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(PDFDocument::open(c.bytes).has_value()) << c.name;
  }
}

// It has no /Parent, and the tree nodes built below have no /Count, so a page total cannot be read
// from the file and has to come from walking /Kids.
constexpr const char* kPage = "<< /Type /Page /MediaBox [0 0 612 792] >>";

// A catalog (1), the root node (2) whose /Kids are `kids`, then `more` objects from 3 on.
std::string pageTree(const std::string& kids, std::vector<std::string> more) {
  // rawPdf's objects are referred to by position, counting from 1. Putting these two in front
  // makes the first element of more object 3, which the callers' references rely on.
  more.insert(more.begin(),
              {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [" + kids + "] >>"});
  return rawPdf(more);
}

// Inner nodes 3 .. depth+2, each the only kid of the one before, the last holding one page.
std::string chainOfNodes(int depth) {
  std::vector<std::string> objects;
  for (int i = 0; i < depth; ++i) {
    // Element i is object i + 3 and names object i + 4. With depth 50 the nodes are 3 to 52, and
    // the last names object 53, the page.
    objects.push_back("<< /Type /Pages /Kids [" + std::to_string(i + 4) + " 0 R] >>");
  }
  objects.push_back(kPage);
  return pageTree("3 0 R", objects);
}

std::string imagePdf(int width, int height, const std::string& colorSpace) {
  // The image declares its size but carries three bytes of data, so a limit has to work from the
  // declared width, height and colour space. It also has to look inside the form, as the page
  // names no image itself.
  return rawPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] >>",
      "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /XObject << /Fm0 4 0 R >> >>"
      " /Contents 6 0 R >>",
      // The image sits inside a form, as pages often hold them.
      "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im0 5 0 R >>"
      " >> /Length 7 >>\nstream\n/Im0 Do\nendstream",
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
          std::to_string(height) + " /ColorSpace " + colorSpace +
          " /BitsPerComponent 8 /Length 3 >>\nstream\nabc\nendstream",
      "<< /Length 7 >>\nstream\n/Fm0 Do\nendstream",
  });
}

TEST(PDFDocumentTest, CountsThePageTreeBeforeReadingPagesAndRefusesHostileTrees) {
  // Three pages under a limit of three open and under a limit of two do not: the limit is
  // inclusive.
  const std::string threePages = pageTree("3 0 R 4 0 R 5 0 R", {kPage, kPage, kPage});
  const struct {
    const char* name;
    std::string bytes;
    std::int64_t maxPages;
    int pages;  // 0: refused
  } cases[] = {
      {"three pages, limit three", threePages, 3, 3},
      {"three pages, limit two", threePages, 2, 0},
      {"a page named twice", pageTree("3 0 R 3 0 R", {kPage}), 10, 0},
      {"a subtree named twice",
       pageTree("3 0 R 3 0 R", {"<< /Type /Pages /Kids [4 0 R] >>", kPage}), 10, 0},
      {"a node that is its own kid", pageTree("2 0 R 3 0 R", {kPage}), 10, 0},
      {"a loop further down", pageTree("3 0 R", {"<< /Type /Pages /Kids [4 0 R 3 0 R] >>", kPage}),
       10, 0},
      {"one page named 100,000 times", test::pageTreeBombPdf(100000), 10000, 0},
      {"one page named 100,000 times, no limit", test::pageTreeBombPdf(100000),
       std::numeric_limits<std::int64_t>::max(), 0},
      {"50 levels deep", chainOfNodes(50), 10, 1},
      {"300 levels deep", chainOfNodes(300), 10, 0},
  };
  for (const auto& c : cases) {
    const auto document = PDFDocument::open(c.bytes, c.maxPages);
    // An opened document has at least one page, so 0 can stand for refusal without ambiguity.
    EXPECT_EQ(document.has_value() ? document->pageCount() : 0, c.pages) << c.name;
  }
}

// The largest accepted case is 7016 * 9921 * 3, about 209 million bytes. The first refused one is
// 16384 * 16384 * 4 = 1073741824 bytes, exactly 1 GiB. The last hides its size behind two
// compression layers, so the length of the file says little about the cost of decoding it.
TEST(PDFDocumentTest, RefusesImagesDeclaringMoreThanAPrinterWouldRasterise) {
  const struct {
    const char* name;
    std::string bytes;
    bool opens;
  } cases[] = {
      {"600 dpi A3 in colour", imagePdf(7016, 9921, "/DeviceRGB"), true},
      {"16384 x 16384 CMYK (1 GiB)", imagePdf(16384, 16384, "/DeviceCMYK"), false},
      {"1 GiB of grey behind two layers of Flate", test::flateBombPdf(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PDFDocument::open(c.bytes).has_value(), c.opens) << c.name;
  }
}

}  // namespace
}  // namespace printagent
