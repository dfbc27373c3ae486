// SPDX-License-Identifier: Apache-2.0
// Raster printers without a driver: PDF and image documents rendered, made 1-bit and written
// as ESC/POS raster or ZPL graphics, byte for byte and against poppler's own rendering.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "CupsTestQueues.h"
#include "platform/Base64.h"
#include "printing/raster/MonoRaster.h"
#include "printing/raster/RasterEncoder.h"
#include "printing/worker/PrintWorker.h"
#include "printing/worker/WorkerSandbox.h"
#include "render/PopplerPageRenderer.h"
#include "support/TempDir.h"

namespace printagent {
namespace {

const std::filesystem::path kFixtures =
    std::filesystem::path(PRINT_AGENT_SOURCE_DIR) / "tests" / "printing";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A picture read back from a printer's bytes: its rows of ink, page after page.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<bool> ink;
  bool at(int x, int y) const { return ink[static_cast<std::size_t>(y) * width + x]; }
};

void appendRows(Picture& picture, int rowBytes, int rows, std::string_view bits) {
  picture.width = rowBytes * 8;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const auto byte =
          static_cast<unsigned char>(bits[static_cast<std::size_t>(y * rowBytes + x / 8)]);
      picture.ink.push_back((byte & (0x80 >> (x % 8))) != 0);
    }
  }
  picture.height += rows;
}

// ESC/POS as the agent writes it: ESC @, GS v 0 bands, then a cut or a drawer pulse. Nothing
// when anything else is in it.
std::optional<Picture> readEscpos(std::string_view bytes, std::string& tail) {
  if (!bytes.starts_with("\x1B\x40")) return std::nullopt;
  bytes.remove_prefix(2);
  Picture picture;
  while (bytes.starts_with(std::string_view("\x1Dv0\0", 4))) {
    if (bytes.size() < 8) return std::nullopt;
    const auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const int rowBytes = u(4) | u(5) << 8;
    const int rows = u(6) | u(7) << 8;
    if (rows > RasterEncoder::kEscposBandRows) return std::nullopt;
    const std::size_t size = static_cast<std::size_t>(rowBytes) * rows;
    if (bytes.size() < 8 + size) return std::nullopt;
    appendRows(picture, rowBytes, rows, bytes.substr(8, size));
    bytes.remove_prefix(8 + size);
  }
  tail.assign(bytes);
  return picture;
}

// ZPL labels as the agent writes them, one picture each.
std::vector<Picture> readZpl(std::string_view bytes) {
  std::vector<Picture> labels;
  while (bytes.starts_with("^XA^FO0,0^GFA,")) {
    bytes.remove_prefix(14);
    const std::size_t end = bytes.find("^FS^XZ");
    if (end == std::string_view::npos) return {};
    std::string_view field = bytes.substr(0, end);
    bytes.remove_prefix(end + 6);
    int total = 0, again = 0, rowBytes = 0;
    int consumed = 0;
    if (std::sscanf(std::string(field).c_str(), "%d,%d,%d,%n", &total, &again, &rowBytes,
                    &consumed) != 3 ||
        total != again || rowBytes <= 0) {
      return {};
    }
    const std::string_view hex = field.substr(static_cast<std::size_t>(consumed));
    if (hex.size() != static_cast<std::size_t>(total) * 2) return {};
    std::string bits;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      bits += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    Picture picture;
    appendRows(picture, rowBytes, total / rowBytes, bits);
    labels.push_back(std::move(picture));
  }
  if (!bytes.empty()) return {};
  return labels;
}

// poppler's own 1-bit rendering of each page at `dpi` (pdftoppm -mono), as pictures.
std::vector<Picture> referencePages(const std::filesystem::path& pdf, int dpi) {
  test::TempDir dir;
  const std::string stem = (dir.path() / "page").string();
  const std::string command =
      "pdftoppm -mono -r " + std::to_string(dpi) + " '" + pdf.string() + "' '" + stem + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry);
  std::sort(files.begin(), files.end());
  std::vector<Picture> pages;
  for (const auto& file : files) {
    const std::string pbm = readFile(file);
    int width = 0, height = 0, consumed = 0;
    if (std::sscanf(pbm.c_str(), "P4 %d %d%n", &width, &height, &consumed) != 2) return {};
    Picture picture;
    appendRows(picture, (width + 7) / 8, height, std::string_view(pbm).substr(consumed + 1));
    picture.width = width;  // the rows' padding bits are never ink
    std::vector<bool> cropped;
    const int padded = (width + 7) / 8 * 8;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) cropped.push_back(picture.ink[y * padded + x]);
    picture.ink = std::move(cropped);
    pages.push_back(std::move(picture));
  }
  return pages;
}

// The share of 8x8 tiles whose ink differs by more than a quarter between the two pictures
// (which must have the same size, give or take a row).
double tilesApart(const Picture& a, const Picture& b) {
  int tiles = 0, apart = 0;
  const int width = std::min(a.width, b.width), height = std::min(a.height, b.height);
  for (int top = 0; top + 8 <= height; top += 8) {
    for (int left = 0; left + 8 <= width; left += 8) {
      int inkA = 0, inkB = 0;
      for (int y = top; y < top + 8; ++y) {
        for (int x = left; x < left + 8; ++x) {
          inkA += a.at(x, y);
          inkB += b.at(x, y);
        }
      }
      ++tiles;
      if (std::abs(inkA - inkB) > 16) ++apart;
    }
  }
  return tiles == 0 ? 1.0 : static_cast<double>(apart) / tiles;
}

int inkCount(const Picture& picture) {
  return static_cast<int>(std::count(picture.ink.begin(), picture.ink.end(), true));
}

struct RasterCase {
  const char* fixture;  // tests/printing/golden/<fixture>.pdf
  RasterSettings raster;
  const char* golden;  // tests/printing/golden/<golden>
};

const RasterCase kCases[] = {
    {"receipt", {RasterSettings::Language::escpos, 203, 576, false, true}, "receipt.escpos"},
    {"receipt", {RasterSettings::Language::zpl, 203, 576, false, false}, "receipt.zpl"},
    {"label", {RasterSettings::Language::escpos, 203, 406, true, false}, "label.escpos"},
    {"label", {RasterSettings::Language::zpl, 203, 406, false, false}, "label.zpl"},
    // Pages in order: one label each, or one after the other on the roll.
    {"pages", {RasterSettings::Language::zpl, 203, 406, true, false}, "pages.zpl"},
    {"pages", {RasterSettings::Language::escpos, 203, 406, true, false}, "pages.escpos"},
};

WorkerJob rasterJob(const RasterSettings& raster, const std::string& title = "raster") {
  WorkerJob job;
  job.queue = "Office";
  job.title = title;
  job.maxPages = 100;
  job.raw = true;
  job.base64 = false;
  job.raster = raster;
  return job;
}

std::string rasterOf(const RasterCase& c, PrintWorkerExit& status) {
  PopplerPageRenderer renderer;
  renderer.prepare();
  std::string output;
  int pages = 0;
  status = rawWorkerDocument(readFile(kFixtures / "golden" / (std::string(c.fixture) + ".pdf")),
                             rasterJob(c.raster), &renderer, output, &pages);
  return output;
}

// Set PRINT_AGENT_UPDATE_GOLDEN=1 to write the golden files anew (then review and commit them).
TEST(RasterPrintingTest, ReceiptsAndLabelsComeOutByteForByte) {
  const bool update = std::getenv("PRINT_AGENT_UPDATE_GOLDEN") != nullptr;
  for (const RasterCase& c : kCases) {
    SCOPED_TRACE(c.golden);
    PrintWorkerExit status{};
    const std::string output = rasterOf(c, status);
    ASSERT_EQ(status, PrintWorkerExit::printed);
    const auto golden = kFixtures / "golden" / c.golden;
    if (update) std::ofstream(golden, std::ios::binary) << output;
    EXPECT_EQ(output, readFile(golden)) << "compare with " << golden;
  }
}

TEST(RasterPrintingTest, TheRasterShowsWhatPopplerShowsAtThePrintersResolution) {
  for (const RasterCase& c : kCases) {
    SCOPED_TRACE(c.golden);
    PrintWorkerExit status{};
    const std::string output = rasterOf(c, status);
    ASSERT_EQ(status, PrintWorkerExit::printed);
    std::vector<Picture> pages;
    if (c.raster.language == RasterSettings::Language::escpos) {
      std::string tail;
      auto picture = readEscpos(output, tail);
      ASSERT_TRUE(picture);
      EXPECT_EQ(tail, c.raster.cut ? std::string("\x1D\x56\x42\x00", 4) : "");
      // The roll holds the pages one after the other: cut it where the reference's pages end.
      const auto reference =
          referencePages(kFixtures / "golden" / (std::string(c.fixture) + ".pdf"), c.raster.dpi);
      int top = 0;
      for (const Picture& page : reference) {
        Picture part;
        part.width = picture->width;
        part.height = std::min(page.height, picture->height - top);
        part.ink.assign(
            picture->ink.begin() + static_cast<std::ptrdiff_t>(top) * part.width,
            picture->ink.begin() + static_cast<std::ptrdiff_t>(top + part.height) * part.width);
        top += part.height;
        pages.push_back(std::move(part));
      }
      EXPECT_NEAR(top, picture->height, static_cast<double>(reference.size()));
    } else {
      pages = readZpl(output);
    }
    const auto reference =
        referencePages(kFixtures / "golden" / (std::string(c.fixture) + ".pdf"), c.raster.dpi);
    ASSERT_EQ(pages.size(), reference.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].width, (c.raster.widthDots + 7) / 8 * 8);  // whole bytes a row
      EXPECT_NEAR(pages[i].height, reference[i].height, 1);
      EXPECT_GT(inkCount(reference[i]), 1000);
      // Dithered or thresholded, the same ink in the same places.
      EXPECT_NEAR(inkCount(pages[i]), inkCount(reference[i]), inkCount(reference[i]) / 10);
      EXPECT_LT(tilesApart(pages[i], reference[i]), 0.02);
    }
  }
}

TEST(RasterPrintingTest, OtherBytesPassUnchangedAndTheDrawerPulseFollows) {
  const std::string escpos("\x1B@Hello\n\x1DV\x42", 11);
  struct {
    std::optional<RasterSettings> raster;
    bool kick;
    std::string expected;
  } cases[] = {
      {RasterSettings{}, false, escpos},
      {RasterSettings{}, true, escpos + std::string("\x1Bp\x00\x19\xFA", 5)},
      {std::nullopt, false, escpos},
  };
  for (const auto& c : cases) {
    WorkerJob job = rasterJob(RasterSettings{});
    job.raster = c.raster;
    job.options.kickDrawer = c.kick;
    job.base64 = true;
    std::string output;
    EXPECT_EQ(rawWorkerDocument(encodeBase64(escpos), job, nullptr, output),
              PrintWorkerExit::printed);
    EXPECT_EQ(output, c.expected);
  }
}

TEST(RasterPrintingTest, ImagesPrintOnRasterPrintersAndBombsAreRefused) {
  PopplerPageRenderer renderer;
  renderer.prepare();
  for (const char* name : {"portrait-rgb.png", "landscape-gray.jpg", "portrait.gif"}) {
    SCOPED_TRACE(name);
    std::string output;
    int pages = 0;
    WorkerJob job = rasterJob({RasterSettings::Language::zpl, 203, 400, false, false});
    job.options.images = true;
    ASSERT_EQ(
        rawWorkerDocument(readFile(kFixtures / "images" / name), job, &renderer, output, &pages),
        PrintWorkerExit::printed);
    EXPECT_EQ(pages, 1);
    const auto labels = readZpl(output);
    ASSERT_EQ(labels.size(), 1u);
    // The bar across the top third is ink, the middle of the right side is not.
    const Picture& label = labels.front();
    EXPECT_TRUE(label.at(label.width / 2, label.height / 6));
    EXPECT_FALSE(label.at(label.width * 3 / 4, label.height / 2));
  }
  // Where images are not allowed (/printer), an image is bytes like any other.
  const std::string png = readFile(kFixtures / "images" / "portrait-rgb.png");
  std::string output;
  EXPECT_EQ(rawWorkerDocument(png, rasterJob(RasterSettings{}), &renderer, output),
            PrintWorkerExit::printed);
  EXPECT_EQ(output, png);
  // A PNG claiming 100000 x 100000 pixels (its header's checksum made right) is never decoded.
  std::string bomb = png;
  for (const std::size_t at : {16, 20}) {
    bomb[at] = 0, bomb[at + 1] = 1, bomb[at + 2] = static_cast<char>(0x86),
    bomb[at + 3] = static_cast<char>(0xA0);
  }
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(bomb.data() + 12), 17);
  for (int i = 0; i < 4; ++i) bomb[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  WorkerJob job = rasterJob(RasterSettings{});
  job.options.images = true;
  EXPECT_EQ(rawWorkerDocument(bomb, job, &renderer, output), PrintWorkerExit::imageTooLarge);
}

class RasterWorkerTest : public test::CupsQueuesTest {};

// The real worker renders in its sandbox: the same bytes reach the queue.
TEST_F(RasterWorkerTest, TheSandboxedWorkerSendsTheGoldenBytes) {
  for (const RasterCase& c : kCases) {
    SCOPED_TRACE(c.golden);
    WorkerJob job = rasterJob(c.raster, uniqueTitle(std::string("raster-") + c.golden));
    const PrintWorkerResult result = PrintWorkerProcess::run(
        PrintWorkerProcess::executable(), job,
        readFile(kFixtures / "golden" / (std::string(c.fixture) + ".pdf")), {}, -1);
    ASSERT_TRUE(result.printed) << result.description;
    const auto output = waitForOutput("Office", job.title);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->pdf, readFile(kFixtures / "golden" / c.golden));
  }
}

// A receipt whose text is in Helvetica, named and not embedded, as many generated receipts
// are: the sandboxed step reads the system's font and prints what poppler draws with it
// outside the sandbox.
TEST_F(RasterWorkerTest, TextInAFontTheDocumentDoesNotEmbedPrintsWithTheSystemFont) {
  const std::string content = "BT /F1 18 Tf 10 100 Td (Total 12.50 EUR) Tj ET";
  const std::string pdf =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 226 140]/Contents 4 0 R"
      "/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
      "4 0 obj<</Length " +
      std::to_string(content.size()) + ">>stream\n" + content +
      "\nendstream endobj\n"
      "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>endobj\n"
      "trailer<</Root 1 0 R>>\n%%EOF\n";
  const RasterSettings zpl{RasterSettings::Language::zpl, 203, 576, false, false};
  PopplerPageRenderer renderer;
  std::string expected;
  ASSERT_EQ(rawWorkerDocument(pdf, rasterJob(zpl), &renderer, expected), PrintWorkerExit::printed);
  const auto labels = readZpl(expected);
  ASSERT_EQ(labels.size(), 1u);
  int ink = 0;
  for (int y = 0; y < labels.front().height; ++y) {
    for (int x = 0; x < labels.front().width; ++x) ink += labels.front().at(x, y) ? 1 : 0;
  }
  EXPECT_GT(ink, 1000);  // the text is drawn

  WorkerJob job = rasterJob(zpl, uniqueTitle("raster-font"));
  const PrintWorkerResult result =
      PrintWorkerProcess::run(PrintWorkerProcess::executable(), job, pdf, {}, -1);
  if (!WorkerSandbox::canConfineReads()) {
    // Without Landlock the step may open no file: the job fails rather than print without
    // its text.
    EXPECT_FALSE(result.printed);
    EXPECT_EQ(result.description, "killed by signal " + std::to_string(SIGSYS));
    return;
  }
  ASSERT_TRUE(result.printed) << result.description;
  const auto output = waitForOutput("Office", job.title);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->pdf, expected);
}

}  // namespace
}  // namespace printagent
