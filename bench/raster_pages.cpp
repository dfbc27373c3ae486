// SPDX-License-Identifier: Apache-2.0
// Time and peak memory to draw one page for a raster printer, as the worker's layout step does
// it (open and check the PDF, render with poppler, make it 1-bit, write ESC/POS or ZPL): an
// 80 mm receipt (576 dots) and a 4 x 6 in label at 203 dpi (812 dots). Each case runs in a
// process of its own, so that its peak resident memory is its own.
//
//   build/bench/raster_pages [--runs N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "printing/worker/PrintWorker.h"
#include "render/PopplerPageRenderer.h"

namespace {

using printagent::RasterSettings;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A 4 x 6 in shipping label without text: frames, a barcode of 95 bars, a block of lines.
std::string labelPdf() {
  std::string content = "2 w 9 9 270 414 re S 9 300 m 279 300 l S 9 120 m 279 120 l S\n";
  for (int i = 0; i < 95; ++i) {
    const double width = 0.9 * (1 + (i * 7 % 4));
    content += std::to_string(24 + i * 2.5) + " 140 " + std::to_string(width) + " 140 re f\n";
  }
  for (int line = 0; line < 12; ++line) {
    content += "1 w 20 " + std::to_string(310 + line * 9) + " m " +
               std::to_string(120 + (line * 37) % 140) + " " + std::to_string(310 + line * 9) +
               " l S\n";
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  const auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<</Type/Catalog/Pages 2 0 R>>");
  object("<</Type/Pages/Kids[3 0 R]/Count 1>>");
  object("<</Type/Page/Parent 2 0 R/MediaBox[0 0 288 432]/Contents 4 0 R>>");
  object("<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content + "endstream");
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<</Size 5/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

struct Case {
  const char* name;
  std::string pdf;
  RasterSettings raster;
};

// In the child: prepares the renderer, runs the case `runs` times, prints the times and the
// process's peak resident memory.
void runCase(const Case& c, int runs) {
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  printagent::PopplerPageRenderer renderer;
  renderer.prepare();
  printagent::WorkerJob job;
  job.raw = true;
  job.base64 = false;
  job.maxPages = 10;
  job.raster = c.raster;
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    std::string output;
    const auto start = std::chrono::steady_clock::now();
    const auto status = printagent::rawWorkerDocument(c.pdf, job, &renderer, output);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (status != printagent::PrintWorkerExit::printed) {
      std::printf("%s: failed (%d)\n", c.name, static_cast<int>(status));
      std::exit(1);
    }
    bytes = output.size();
    times.push_back(took.count());
  }
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  std::sort(times.begin(), times.end());
  std::printf(
      "%-34s %7.2f ms median  %7.2f ms min  %7.2f ms max  %8zu bytes out  "
      "peak RSS %6.1f MB (%5.1f MB before poppler)\n",
      c.name, times[times.size() / 2], times.front(), times.back(), bytes, after.ru_maxrss / 1024.0,
      before.ru_maxrss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string receipt =
      readFile(std::string(PRINT_AGENT_SOURCE_DIR) + "/tests/printing/golden/receipt.pdf");
  const std::string label = labelPdf();
  const Case cases[] = {
      {"receipt 576 dots ESC/POS",
       receipt,
       {RasterSettings::Language::escpos, 203, 576, false, true}},
      {"receipt 576 dots ESC/POS dithered",
       receipt,
       {RasterSettings::Language::escpos, 203, 576, true, true}},
      {"label 4x6 in 812 dots ZPL", label, {RasterSettings::Language::zpl, 203, 812, false, false}},
      {"label 4x6 in 812 dots ZPL dithered",
       label,
       {RasterSettings::Language::zpl, 203, 812, true, false}},
  };
  std::printf("%d runs a case, each case in a process of its own\n", runs);
  for (const Case& c : cases) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      runCase(c, runs);
      std::fflush(stdout);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  return 0;
}
