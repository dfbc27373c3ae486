// SPDX-License-Identifier: Apache-2.0
#include "printing/PDFDocument.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "PdfTestFiles.h"

namespace printagent {
namespace {

using test::makePdf;
using test::TestPage;

std::string jpegBytes() {
  const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',
                                'F',  0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01,
                                0x00, 0x00, 0xFF, 0xDB, 0x00, 0x03, 0x00, 0xFF, 0xD9};
  return std::string(reinterpret_cast<const char*>(jpeg), sizeof jpeg);
}

std::string randomBytes(std::size_t count) {
  std::mt19937 generator(1234);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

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

}  // namespace
}  // namespace printagent
