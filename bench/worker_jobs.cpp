// SPDX-License-Identifier: Apache-2.0
// Time of one small job through the print worker, from its start to CUPS having the job:
// median and fastest of N runs of a one-page PDF (Base64) to a queue. Compare workers by
// pointing --worker at each. Needs a CUPS server with the queue (CUPS_SERVER; bench/lib.sh or
// scripts/lib/services.sh starts the private one, whose queue "Label" fits).
// Usage: worker_jobs [--queue Label] [--jobs 50] [--worker PATH]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Base64.h"
#include "printing/worker/PrintWorkerProcess.h"

namespace {

// A one-page PDF with a filled square: the smallest job a page sends.
std::string onePagePdf() {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
      "<< /Length 26 >>\nstream\n0 0 1 rg 36 36 72 72 re f\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\n";
  pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace

int main(int argc, char** argv) {
  std::string queue = "Label";
  int jobs = 50;
  std::string worker = printagent::PrintWorkerProcess::executable();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--queue") queue = argv[i + 1];
    if (name == "--jobs") jobs = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--worker") worker = argv[i + 1];
  }
  const std::string document = printagent::encodeBase64(onePagePdf());
  printagent::WorkerJob job;
  job.queue = queue;
  job.sheet = {{226, 566}, printagent::PaperOrientation::portrait, 14, 14, 14, 14};
  job.maxPages = 100;
  std::vector<double> times;
  for (int i = 0; i < jobs; ++i) {
    job.title = "worker-jobs-" + std::to_string(i);
    const auto start = std::chrono::steady_clock::now();
    const printagent::PrintWorkerResult result =
        printagent::PrintWorkerProcess::run(worker, job, document, {});
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!result.printed) {
      std::fprintf(stderr, "job %d: %s\n", i, result.description.c_str());
      return 1;
    }
    times.push_back(took.count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%s: %d one-page jobs to %s: median %.2f ms, fastest %.2f ms, p90 %.2f ms\n",
              worker.c_str(), jobs, queue.c_str(), times[times.size() / 2], times.front(),
              times[times.size() * 9 / 10]);
  return 0;
}
