// SPDX-License-Identifier: Apache-2.0
#include "printing/pdf/ImageDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <zlib.h>

#include "printing/pdf/PDFDocument.h"
#include "printing/worker/PrintWorker.h"
#include "support/TestPdf.h"

namespace printagent {
namespace {

// Turns small sample images into PDFs with ImageDocument::toPdf and checks the page count, page
// size, stream filter and refusal reason. The samples are read from the source tree with readFile;
// variants are made in memory by overwriting header bytes with put32 and then calling fixCrc, in
// that order, because a PNG checksum covers the changed bytes. The last test sends images through
// layOutWorkerDocument instead, where a flag in the job decides whether an image is accepted and
// the answer is a PrintWorkerExit.
const std::filesystem::path kImages =
    std::filesystem::path(PRINT_AGENT_SOURCE_DIR) / "tests" / "printing" / "images";

// A file that cannot be opened gives an empty string rather than an error, so a missing sample
// shows up later, in the test that uses it.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Puts a PNG chunk's checksum right after its type and data were changed.
void fixCrc(std::string& png, std::size_t chunk) {
  // char may be signed; without the cast a byte of 0x80 or more would be sign-extended and spoil
  // the higher bits when the four are joined.
  const auto u = [&png](std::size_t i) { return static_cast<unsigned char>(png[i]); };
  const std::uint32_t length =
      u(chunk) << 24 | u(chunk + 1) << 16 | u(chunk + 2) << 8 | u(chunk + 3);
  // The chunk argument is the offset of the length field. The checksum covers the four type bytes
  // and the data but not that field, hence the start at chunk + 4 and the length + 4 bytes.
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(png.data() + chunk + 4), length + 4));
  for (int i = 0; i < 4; ++i) png[chunk + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
}

// Writes high byte first, as PNG stores its integers: 100000 is 0x000186A0 and becomes 00 01 86
// A0. It overwrites four bytes that must already be there.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

TEST(ImageDocumentTest, EveryKindBecomesOnePageOfTheImagesSize) {
  const struct {
    const char* file;
    ImageDocument::Kind kind;
    const char* filter;
  } cases[] = {
      {"portrait-gray.png", ImageDocument::Kind::png, "/FlateDecode"},
      {"portrait-rgb.png", ImageDocument::Kind::png, "/FlateDecode"},
      {"portrait-alpha.png", ImageDocument::Kind::png, "/FlateDecode"},
      {"portrait-palette.png", ImageDocument::Kind::png, "/FlateDecode"},
      {"portrait-gray.jpg", ImageDocument::Kind::jpeg, "/DCTDecode"},
      {"portrait-rgb.jpg", ImageDocument::Kind::jpeg, "/DCTDecode"},
      {"portrait-cmyk.jpg", ImageDocument::Kind::jpeg, "/DCTDecode"},
      {"portrait.gif", ImageDocument::Kind::gif, "/FlateDecode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = readFile(kImages / c.file);
    EXPECT_EQ(ImageDocument::detect(bytes), c.kind);
    ImageDocument::Refusal refusal{};
    const auto pdf = ImageDocument::toPdf(bytes, refusal);
    ASSERT_TRUE(pdf);
    EXPECT_NE(pdf->find(c.filter), std::string::npos);
    // 40 x 60 pixels at 72 dpi (given, as near as pixels a metre come, or assumed): 40 x 60
    // points.
    const auto boxes = test::pdfPageBoxes(*pdf);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].width, 40, 0.01);
    EXPECT_NEAR(boxes[0].height, 60, 0.01);
    EXPECT_TRUE(PDFDocument::open(*pdf));
    // JPEG goes in as it came; Adobe's CMYK inverted.
    if (c.kind == ImageDocument::Kind::jpeg) {
      // The whole file has to appear unbroken in the PDF, which fails as soon as the JPEG is
      // re-encoded or has a segment removed.
      EXPECT_NE(pdf->find(bytes), std::string::npos);
    }
    // Neither /FlateDecode nor /DCTDecode contains this text, since the slash must come right
    // before Decode. It would match /DecodeParms as well, so that key has to be absent too.
    EXPECT_EQ(pdf->find("/Decode") != std::string::npos,
              std::string(c.file) == "portrait-cmyk.jpg");
  }
}

TEST(ImageDocumentTest, TheResolutionSetsThePageSize) {
  // 300 dpi in JFIF (units 1, density 300 x 150) and in pHYs (11811 pixels a metre).
  std::string jpeg = readFile(kImages / "portrait-gray.jpg");
  // The offsets patched below hold only when the JFIF segment comes first: units at 13, horizontal
  // density at 14 and 15, vertical at 16 and 17.
  ASSERT_EQ(jpeg.substr(6, 5), std::string("JFIF\0", 5));
  jpeg[13] = 1;
  jpeg[14] = 300 >> 8, jpeg[15] = 300 & 0xFF, jpeg[16] = 0, jpeg[17] = static_cast<char>(150);
  std::string png = readFile(kImages / "portrait-gray.png");
  // Length 9, type, two 32-bit densities, the unit byte 1 for metres and room for the checksum: 4
  // + 4 + 8 + 1 + 4 = 21 bytes. The explicit count keeps the zero bytes from ending the string.
  std::string phys("\0\0\0\x09pHYs\0\0\0\0\0\0\0\0\x01\0\0\0\0", 21);
  put32(phys, 8, 11811);
  put32(phys, 12, 11811);
  // The 8-byte signature and the 25-byte IHDR chunk end at 33, so pHYs lands right behind the
  // header and ahead of the image data.
  png.insert(33, phys);
  fixCrc(png, 33);
  const struct {
    std::string bytes;
    // In points: 40 * 72 / 300 = 9.6 across, and 60 * 72 / 150 = 28.8 or 60 * 72 / 300 = 14.4
    // down. The JPEG's unequal densities show that each axis uses its own.
    double width, height;
  } cases[] = {{jpeg, 9.6, 28.8}, {png, 9.6, 14.4}};
  for (const auto& c : cases) {
    ImageDocument::Refusal refusal{};
    const auto pdf = ImageDocument::toPdf(c.bytes, refusal);
    ASSERT_TRUE(pdf);
    const auto boxes = test::pdfPageBoxes(*pdf);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].width, c.width, 0.01);
    EXPECT_NEAR(boxes[0].height, c.height, 0.01);
  }
}

TEST(ImageDocumentTest, BombsAndDamageAreRefusedBeforeDecoding) {
  std::string bigPng = readFile(kImages / "portrait-gray.png");
  // Width and height are the first two fields of IHDR, at 8 + 4 + 4 = 16 and at 20.
  put32(bigPng, 16, 100000);
  put32(bigPng, 20, 100000);
  // With a stale checksum the file could be refused as damaged, and the size limit would not be
  // what is tested.
  fixCrc(bigPng, 8);
  std::string bigJpeg = readFile(kImages / "portrait-gray.jpg");
  const std::size_t sof = bigJpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // Behind the marker come two length bytes and one precision byte, so height is at +5 and width
  // at +7; both become 65535.
  bigJpeg[sof + 5] = '\xFF', bigJpeg[sof + 6] = '\xFF', bigJpeg[sof + 7] = '\xFF',
                bigJpeg[sof + 8] = '\xFF';
  // A 65535 x 65535 screen; a small screen with a 65535 x 65535 frame.
  const std::string bigScreen("GIF89a\xFF\xFF\xFF\xFF\x80\0\0\0\0\0\xFF\xFF\xFF", 19);
  std::string bigFrame(
      "GIF89a\x10\0\x10\0\x80\0\0\0\0\0\xFF\xFF\xFF,\0\0\0\0\xFF\xFF\xFF\xFF\0\x02"
      "\x02\x4C\x01\0;",
      36);
  // Half a PNG still holds its intact header with a modest size, so this refusal has to come from
  // the missing image data.
  std::string truncated = readFile(kImages / "portrait-rgb.png");
  truncated.resize(truncated.size() / 2);
  const struct {
    std::string bytes;
    ImageDocument::Refusal refusal;
  } cases[] = {
      {bigPng, ImageDocument::Refusal::overLimit},
      {bigJpeg, ImageDocument::Refusal::overLimit},
      {bigScreen, ImageDocument::Refusal::overLimit},
      {bigFrame, ImageDocument::Refusal::overLimit},
      {truncated, ImageDocument::Refusal::unreadable},
      {readFile(kImages / "portrait.gif").substr(0, 20), ImageDocument::Refusal::unreadable},
      {"\xFF\xD8\xFF\xE0", ImageDocument::Refusal::unreadable},
      {"%PDF-1.4", ImageDocument::Refusal::unreadable},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n++);
    ImageDocument::Refusal refusal{};
    EXPECT_FALSE(ImageDocument::toPdf(c.bytes, refusal));
    EXPECT_EQ(refusal, c.refusal);
  }
}

// The worker's path: images where the intake allows them (/jobs), never on /printer.
TEST(ImageDocumentTest, TheWorkerLaysOutImagesOnlyWhenTheJobAllowsThem) {
  WorkerJob job;
  job.sheet = {{595, 842}, PaperOrientation::portrait, 18, 18, 18, 18};
  job.maxPages = 10;
  job.base64 = false;
  std::string laidOut;
  int pages = 0;
  const std::string image = readFile(kImages / "landscape-rgb.png");
  EXPECT_EQ(layOutWorkerDocument(image, job, laidOut, &pages),
            PrintWorkerExit::notAPrintableDocument);
  // Image, job and sheet are the same as in the call before, so this flag alone accounts for the
  // different result. The first call also pins down that it is off by default.
  job.options.images = true;
  EXPECT_EQ(layOutWorkerDocument(image, job, laidOut, &pages), PrintWorkerExit::printed);
  EXPECT_EQ(pages, 1);
  const auto boxes = test::pdfPageBoxes(laidOut);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].width, 595);
  EXPECT_EQ(boxes[0].height, 842);
  // Images are still allowed here, so the worker has to report the size limit with its own exit
  // value, distinct from the one for an unprintable document.
  std::string bomb = image;
  put32(bomb, 16, 100000);
  put32(bomb, 20, 100000);
  fixCrc(bomb, 8);
  EXPECT_EQ(layOutWorkerDocument(bomb, job, laidOut, &pages), PrintWorkerExit::imageTooLarge);
}

}  // namespace
}  // namespace printagent
