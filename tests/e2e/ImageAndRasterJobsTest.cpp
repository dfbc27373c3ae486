// SPDX-License-Identifier: Apache-2.0
// Images and raster printers through the job endpoint of the real agent, on the private cupsd
// of the test script: images of every kind print as one page, upright; decompression bombs
// fail over the limit; a receipt printer without a driver gets ESC/POS and opens its drawer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "platform/Base64.h"
#include "support/AgentProcess.h"
#include "support/TempDir.h"
#include "support/WebSocketTestClient.h"

namespace printagent::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Sends images, crafted oversized images and receipts to the agent's /jobs endpoint and checks the
// bytes that arrive at the print queue. send() submits a request and follows its events until the
// job is queued, failed or refused; a queued event carries the CUPS job id, with which
// waitForOutput() finds the file for that very job. Image pages are then rendered and measured by
// inkOf(), while raster output is compared byte for byte with a golden file. Since files are
// looked up by id, output from earlier tests does no harm and the directory is not emptied.
const fs::path kFixtures = fs::path(PRINT_AGENT_SOURCE_DIR) / "tests" / "printing";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls for up to 15 seconds (300 times 50 ms), then returns nothing. The .pdf name is fixed
// whatever the bytes are: ESC/POS output is read from it as well.
std::optional<std::string> waitForOutput(const fs::path& out, const std::string& queue, int id) {
  const fs::path base = out / (queue + "-" + std::to_string(id));
  for (int i = 0; i < 300; ++i) {
    // Waits for both files, as one can exist before the other. replace_extension changes its path
    // in place, hence the copies of `base`.
    if (fs::exists(fs::path(base).replace_extension(".pdf")) &&
        fs::exists(fs::path(base).replace_extension(".txt"))) {
      return readFile(fs::path(base).replace_extension(".pdf"));
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// A PNG of one grey pixel whose header claims `width` x `height` (its checksum made right).
std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
  std::string png = readFile(kFixtures / "images" / "portrait-gray.png");
  const auto put32 = [&png](std::size_t at, std::uint32_t value) {
    // PNG numbers are big-endian: 100000 is written as 00 01 86 A0.
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  put32(16, width);
  put32(20, height);
  // Must come after both sizes are written, since the checksum covers them: 17 bytes from offset
  // 12, the chunk's type and its 13 data bytes. With a wrong checksum a decoder could reject the
  // file as corrupt before its size matters.
  put32(29,
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
  return png;
}

// A GIF of a `width` x `height` screen whose one frame is all of it, its data a few codes.
std::string gifClaiming(std::uint16_t width, std::uint16_t height) {
  std::string gif = "GIF89a";
  // GIF numbers are little-endian, unlike those of PNG: the low byte goes first.
  const auto put16 = [&gif](std::uint16_t value) {
    gif += static_cast<char>(value & 0xFF);
    gif += static_cast<char>(value >> 8);
  };
  put16(width);
  put16(height);
  // The length is given because the data holds zero bytes, at which a plain literal would be cut
  // off.
  gif += std::string(
      "\x80\x00\x00"
      "\x00\x00\x00"
      "\xFF\xFF\xFF",
      9);  // 2 colours
  gif += ',';
  put16(0);
  put16(0);
  put16(width);
  put16(height);
  gif += std::string("\x00\x02\x02\x4C\x01\x00;", 7);
  return gif;
}

// The ink of a printed page, from pdftoppm at 18 dpi in grey: its box (left, top, right,
// bottom in pixels) and whether the top third of that box is mostly ink.
struct Ink {
  // Starts as an inside-out box, so the first dark pixel sets all four sides. A `right` still at
  // -1 means a blank page.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool topBarDark = false;
};

// Returns nothing if pdftoppm fails or its output is not a binary PGM; a blank page is a valid
// result with `right` at -1. It writes page.pdf and page.pgm into `dir`, so callers that share a
// directory overwrite each other's files.
std::optional<Ink> inkOf(const std::string& pdf, const TempDir& dir) {
  const fs::path file = dir / "page.pdf";
  std::ofstream(file, std::ios::binary) << pdf;
  const std::string command =
      "pdftoppm -gray -r 18 -singlefile '" + file.string() + "' '" + (dir / "page").string() + "'";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  const std::string pgm = readFile(dir / "page.pgm");
  int width = 0, height = 0, maxValue = 0, consumed = 0;
  // %n stores how many characters were read but does not count as a match, so three is full
  // success. One whitespace byte separates the header from the pixels, hence the +1 below.
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &width, &height, &maxValue, &consumed) != 3)
    return std::nullopt;
  const auto* pixels = reinterpret_cast<const unsigned char*>(pgm.data() + consumed + 1);
  Ink ink;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (pixels[y * width + x] >= 128) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  // Without ink there is no box to sample.
  if (ink.right < 0) return ink;
  int dark = 0, all = 0;
  // Samples the top quarter of the box: with top 10 and bottom 50 these are rows 10 to 19. A box
  // with less than 4 between top and bottom yields no rows and stays false.
  for (int y = ink.top; y < ink.top + (ink.bottom - ink.top) / 4; ++y) {
    for (int x = ink.left; x <= ink.right; ++x, ++all) dark += pixels[y * width + x] < 128;
  }
  // Strictly more than 80 percent: 81 dark pixels of 100 pass, 80 do not.
  ink.topBarDark = all > 0 && dark * 10 > all * 8;
  return ink;
}

class ImageAndRasterJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* out = std::getenv("PRINT_AGENT_CUPS_OUT");
    if (std::getenv("CUPS_SERVER") == nullptr || out == nullptr) {
      if (std::getenv("CI") != nullptr) FAIL() << "the test script's private cupsd is missing";
      GTEST_SKIP() << "no private cupsd (run through scripts/test.sh)";
    }
    out_ = out;
    port_ = freeTcpPort();
    // The golden receipt is compared byte for byte, so a change to these values can call for a new
    // golden file.
    const json raster = {{"Language", "escpos"}, {"Dpi", 203}, {"WidthDots", 576}, {"Cut", true}};
    // "receipt" and "zpl" share the queue Label, and both are raw; the Raster entry is what sets
    // them apart in the drawer and printer list checks.
    const json settings = {{"ServerPort", port_},
                           {"Printers",
                            {{"office", {{"Name", "Office"}}},
                             {"receipt", {{"Name", "Label"}, {"Raw", true}, {"Raster", raster}}},
                             {"zpl", {{"Name", "Label"}, {"Raw", true}}}}}};
    std::ofstream(dir_ / "settings.json") << settings.dump();
    agent_ = std::make_unique<AgentProcess>(
        std::vector<std::string>{"--headless", "--settings", (dir_ / "settings.json").string()},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
    ASSERT_TRUE(agent_->waitForLine("Print server running on port " + std::to_string(port_)));
    ASSERT_TRUE(client_.connect("127.0.0.1", port_));
    const auto answer = client_.upgrade("/jobs");
    ASSERT_TRUE(answer && answer->status == 101);
    // The greeting is read here so that it is not the first event a test sees.
    EXPECT_EQ(next()["event"], "hello");
  }

  void TearDown() override {
    if (agent_) EXPECT_EQ(agent_->stop(), 0);
  }

  // A missing frame becomes a made-up "<nothing>" event, which send() hands on at once. Text that
  // is not JSON gives a discarded value instead of an exception from the parser.
  json next() {
    const auto frame = client_.readFrame(30s);
    if (!frame) return json{{"event", "<nothing>"}};
    return json::parse(frame->payload, nullptr, false);
  }

  // The last event of job `id`: "queued" (with its CUPS job), or how it ended before that.
  json send(json request, const std::string& bytes = {}) {
    if (!request.contains("op")) request["op"] = "submit";
    if (!bytes.empty()) request["binary"] = true;
    const std::string id = request["id"];
    EXPECT_TRUE(client_.sendText(request.dump()));
    if (!bytes.empty()) EXPECT_TRUE(client_.sendFrame(ws::kBinary, bytes));
    for (int i = 0; i < 50; ++i) {
      json event = next();
      if (event["event"] == "<nothing>") return event;
      if (event["event"] != "job" || event["id"] != id) continue;
      const std::string state = event["state"];
      if (state == "queued" || state == "failed" || state == "refused") return event;
    }
    return json{};
  }

  TempDir dir_;
  fs::path out_;
  std::uint16_t port_ = 0;
  std::unique_ptr<AgentProcess> agent_;
  WebSocketTestClient client_;
};

TEST_F(ImageAndRasterJobsTest, ImagesOfEveryKindPrintAsOneUprightPage) {
  // Counts across both loops, so no two images share a job id.
  int n = 0;
  for (const char* shape : {"portrait", "landscape"}) {
    for (const char* kind : {"-gray.png", "-rgb.png", "-alpha.png", "-palette.png", "-gray.jpg",
                             "-rgb.jpg", "-cmyk.jpg", ".gif"}) {
      const std::string name = std::string(shape) + kind;
      SCOPED_TRACE(name);
      const json event =
          send({{"id", "image" + std::to_string(++n)}, {"type", "office"}, {"url", name}},
               readFile(kFixtures / "images" / name));
      ASSERT_EQ(event["state"], "queued") << event.dump();
      const auto output = waitForOutput(out_, "Office", event["cupsJobId"]);
      ASSERT_TRUE(output);
      // A fresh directory for each image, so a page rendered earlier cannot be measured by
      // mistake.
      TempDir dir;
      const auto ink = inkOf(*output, dir);
      ASSERT_TRUE(ink && ink->right >= 0);
      const int width = ink->right - ink->left + 1;
      const int height = ink->bottom - ink->top + 1;
      // Scaled to the A4 sheet's printable width, its aspect kept, never turned.
      if (std::string(shape) == "portrait") {
        // The shape is 2 wide by 3 high: a box of 120 by 180 gives 360 on both sides, with a slack
        // of 34. Turned on its side it would give 240 against 540 and fail.
        EXPECT_NEAR(height * 2, width * 3, width / 4 + 4) << width << "x" << height;
      } else {
        EXPECT_NEAR(width * 2, height * 3, height / 4 + 4) << width << "x" << height;
      }
      // An upside-down page has the same aspect; the dark bar at the top tells the two apart.
      EXPECT_TRUE(ink->topBarDark);
    }
  }
}

TEST_F(ImageAndRasterJobsTest, DecompressionBombsFailOverTheLimit) {
  // Tiny files that claim 10 billion and about 4.3 billion pixels.
  const std::string bombs[] = {pngClaiming(100000, 100000), gifClaiming(65535, 65535)};
  int n = 0;
  for (const std::string& bomb : bombs) {
    // Both routes are tried: the ordinary printer and the one for which the agent makes ESC/POS.
    for (const char* type : {"office", "receipt"}) {
      SCOPED_TRACE(std::to_string(n) + type);
      const json event = send({{"id", "bomb" + std::to_string(++n)}, {"type", type}}, bomb);
      EXPECT_EQ(event["state"], "failed") << event.dump();
      // The reason matters as much as the failure: a file turned down as damaged would not show
      // that the limit works.
      EXPECT_EQ(event["reason"], "over-limit") << event.dump();
    }
  }
}

TEST_F(ImageAndRasterJobsTest, AReceiptPrinterGetsEscposAndOpensItsDrawer) {
  // Five bytes with a zero among them, so the length is explicit.
  const std::string pulse("\x1Bp\x00\x19\xFA", 5);
  json event = send({{"id", "receipt"}, {"type", "receipt"}, {"kickDrawer", true}},
                    readFile(kFixtures / "golden" / "receipt.pdf"));
  ASSERT_EQ(event["state"], "queued") << event.dump();
  auto output = waitForOutput(out_, "Label", event["cupsJobId"]);
  ASSERT_TRUE(output);
  // The pulse comes after the whole receipt, not before it.
  EXPECT_EQ(*output, readFile(kFixtures / "golden" / "receipt.escpos") + pulse);

  // With no document the job consists of the pulse alone. send() keeps an "op" that is already
  // set.
  event = send({{"op", "kickDrawer"}, {"id", "drawer"}, {"type", "receipt"}});
  ASSERT_EQ(event["state"], "queued") << event.dump();
  output = waitForOutput(out_, "Label", event["cupsJobId"]);
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, pulse);

  // Other bytes reach a raster printer unchanged.
  const std::string text("\x1B@Thank you\n", 12);
  // This document travels as Base64 inside the request, not in a binary frame.
  event = send({{"id", "text"}, {"type", "receipt"}, {"document", encodeBase64(text)}});
  ASSERT_EQ(event["state"], "queued") << event.dump();
  output = waitForOutput(out_, "Label", event["cupsJobId"]);
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, text);

  // The printers' list says which printers draw documents, and in which language.
  ASSERT_TRUE(client_.sendText(R"({"op":"printers"})"));
  json printers;
  // send() stops at "queued", so later events of earlier jobs may still arrive ahead of the list;
  // up to ten frames are read to get past them.
  for (int i = 0; i < 10 && printers["event"] != "printers"; ++i) printers = next();
  std::map<std::string, json> raster;
  for (const json& printer : printers["printers"]) raster[printer["type"]] = printer["raster"];
  // "zpl" is raw but has no Raster entry, so it reports null just like the ordinary printer.
  EXPECT_EQ(raster, (std::map<std::string, json>{
                        {"office", nullptr}, {"receipt", "escpos"}, {"zpl", nullptr}}))
      << printers.dump();

  for (const char* type : {"office", "zpl"}) {
    event = send({{"op", "kickDrawer"}, {"id", std::string("no-drawer-") + type}, {"type", type}});
    EXPECT_EQ(event["state"], "refused");
    EXPECT_EQ(event["message"], std::string("Not a raw ESC/POS printer: ") + type);
  }
  // A drawer request that cannot be met refuses the whole job; the receipt is not printed without
  // it.
  event = send({{"id", "no-drawer"}, {"type", "office"}, {"kickDrawer", true}},
               readFile(kFixtures / "golden" / "receipt.pdf"));
  EXPECT_EQ(event["state"], "refused") << event.dump();
}

}  // namespace
}  // namespace printagent::test
