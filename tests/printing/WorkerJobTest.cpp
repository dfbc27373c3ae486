// SPDX-License-Identifier: Apache-2.0
#include "printing/worker/WorkerJob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace printagent {
namespace {

// The job that the tests vary. Sizes such as 80 * 72 / 25.4, and values such as 0.1 and 1e-7, come
// back equal only if the header's text carries enough digits for a double.
WorkerJob sampleJob() {
  WorkerJob job;
  // The refusal test looks for this value in the header as "queue 5\nLabel", so a change here must
  // be made there too; the same goes for maxPages.
  job.queue = "Label";
  job.title = "https://shop.example/r/1.pdf";
  job.sheet = {{80 * 72 / 25.4, 200 * 72 / 25.4},
               PaperOrientation::landscape,
               0.1,
               1e-7,
               14.17,
               5 * 72 / 25.4};
  job.maxPages = 10000;
  return job;
}

TEST(WorkerJobTest, EveryFieldReadsBackExactly) {
  WorkerJob lines = sampleJob();
  // These lines resemble a header's own length and value lines, so the reader must go by the
  // announced length and not look for line breaks.
  lines.title = "two\nlines\nand a 4\n field\n";
  WorkerJob binary = sampleJob();
  // The length is given because a plain literal would end at the NUL: 3 + 1 + 6 = 10 bytes.
  binary.title = std::string("nul\0inside", 10) + "\xC3\xA9\xE2\x82\xAC";
  binary.queue = "";
  WorkerJob odd = sampleJob();
  // Decoding hands back numbers as they were written, even an orientation outside the enum, a
  // negative copy count or a range running backwards; judging them is not its part.
  odd.sheet.orientation = static_cast<PaperOrientation>(-7);
  // One value is near the top of the double range, the other the smallest above zero, which a
  // reader must not take for an underflow error.
  odd.sheet.paperSize = {1e308, 5e-324};
  odd.maxPages = 1;
  odd.options.copies = -3;
  odd.options.pageRanges = {{7, 2}, {0, -1}};
  WorkerJob raw = sampleJob();
  raw.raw = true;
  raw.base64 = false;
  raw.options = {999, "two-sided-short-edge", {}};
  WorkerJob ranges = sampleJob();
  ranges.options = {2, "one-sided", {{1, 3}, {5, 5}, {1000000, 1000000}}};
  WorkerJob receipt = raw;
  receipt.raster = RasterSettings{RasterSettings::Language::escpos, 180, 512, true, true};
  receipt.options.kickDrawer = true;
  receipt.options.images = true;
  // Copied from `raw` and not from `receipt`, so the drawer and image options are not carried
  // over.
  WorkerJob label = raw;
  label.raster = RasterSettings{RasterSettings::Language::zpl, 600, 4096, false, false};

  const struct {
    const char* name;
    WorkerJob job;
    // A std::string can hold NUL bytes; the raw case passes its length, 3 + 1 + 1 + 3 = 8, to keep
    // what follows the NUL.
    std::string document;
  } cases[] = {
      {"ordinary", sampleJob(), "JVBERi0xLjcK"},
      {"title with line breaks", lines, "AAAA"},
      {"title with NUL and UTF-8, empty queue", binary, ""},
      {"extreme numbers", odd, std::string(100000, 'A')},
      {"raw bytes with options", raw, std::string("^XA\0\n^XZ", 8)},
      {"page ranges", ranges, "JVBERi0xLjcK"},
      {"receipt printer, drawer, images", receipt, "%PDF-"},
      {"label printer", label, "%PDF-"},
  };
  for (const auto& c : cases) {
    const std::string memory = encodeWorkerJobHeader(c.job, c.document.size()) + c.document;
    const auto decoded = decodeWorkerJob(memory);
    ASSERT_TRUE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded->job, c.job) << c.name;
    EXPECT_EQ(decoded->document, c.document) << c.name;
  }
}

TEST(WorkerJobTest, ADocumentInAFileOfItsOwnIsNamedByItsRange) {
  const std::string header = encodeWorkerJobHeader(sampleJob(), 37, 123456789);
  const auto decoded = decodeWorkerJob(header);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->job, sampleJob());
  EXPECT_TRUE(decoded->document.empty());
  ASSERT_TRUE(decoded->documentFile.has_value());
  EXPECT_EQ(decoded->documentFile->offset, 37u);
  EXPECT_EQ(decoded->documentFile->size, 123456789u);

  // Nothing may follow the range, and both numbers must be there.
  const std::string fields = header.substr(0, header.find("document-file"));
  // In turn: a byte too many, no size, no size after the space, an offset that is not a number,
  // and no final line break, without which 12 could be the start of a longer number.
  for (const std::string& bad :
       {header + "A", fields + "document-file 37\n", fields + "document-file 37 \n",
        fields + "document-file x 1\n", fields + "document-file 37 12"}) {
    EXPECT_FALSE(decodeWorkerJob(bad).has_value()) << bad.substr(fields.size());
  }
}

TEST(WorkerJobTest, RefusesMemoryThatIsNotAJob) {
  const std::string document = "JVBERi0xLjcK";
  const std::string good = encodeWorkerJobHeader(sampleJob(), document.size()) + document;
  std::string otherVersion = good;
  // Were the searched text absent, find would give npos and replace would throw, so a changed
  // header format fails the test instead of leaving the copy unaltered.
  otherVersion.replace(otherVersion.find(" 3\n"), 3, " 2\n");
  std::string badNumber = good;
  // "1e+04" has five characters like "10000" and the same value, so the length stays right and the
  // notation alone is at fault.
  badNumber.replace(badNumber.find("max-pages 5\n10000"), 17, "max-pages 5\n1e+04");
  std::string badFlag = good;
  badFlag.replace(badFlag.find("raw 1\n0"), 7, "raw 1\n2");
  std::string oddRanges = good;
  // The length goes from 0 to 1 together with the added "7", so the field is well formed and lacks
  // just the second number of its range.
  oddRanges.replace(oddRanges.find("page-ranges 0\n"), 14, "page-ranges 1\n7");
  WorkerJob rasterJob = sampleJob();
  rasterJob.raster = RasterSettings{};
  const std::string goodRaster = encodeWorkerJobHeader(rasterJob, document.size()) + document;
  // The unaltered raster job must decode, or the two refusals made from it would prove nothing.
  ASSERT_TRUE(decodeWorkerJob(goodRaster));
  std::string badRaster = goodRaster;
  badRaster.replace(badRaster.find("escpos 203 576"), 14, "escpos 099 576");  // below 100 dpi
  std::string oddRaster = goodRaster;
  oddRaster.replace(oddRaster.find("escpos 203 576 0 0"), 18, "escpos 203 576 0 x");
  std::string lyingLength = good;
  // Nine bytes from "Label" take in its line break and three bytes of what follows.
  lyingLength.replace(lyingLength.find("queue 5\nLabel"), 13, "queue 9\nLabel");

  const struct {
    const char* name;
    std::string memory;
  } cases[] = {
      {"empty", ""},
      {"another version", otherVersion},
      {"document shorter than announced", good.substr(0, good.size() - 1)},
      {"document longer than announced", good + "A"},
      {"header cut short", good.substr(0, good.find("document"))},
      {"a number that is not one", badNumber},
      {"a flag that is neither 0 nor 1", badFlag},
      {"page ranges without their last page", oddRanges},
      {"a length that overruns its field", lyingLength},
      {"raster settings out of range", badRaster},
      {"raster settings that are not numbers", oddRaster},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeWorkerJob(c.memory).has_value()) << c.name;
}

}  // namespace
}  // namespace printagent
