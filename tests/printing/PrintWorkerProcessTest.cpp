// SPDX-License-Identifier: Apache-2.0
#include "printing/PrintWorkerProcess.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include "CupsTestQueues.h"
#include "platform/Base64.h"
#include "printing/CupsJobs.h"
#include "support/HostilePdf.h"
#include "support/TestPdf.h"

namespace printagent {
namespace {

class PrintWorkerProcessTest : public test::CupsQueuesTest {
 protected:
  void TearDown() override { ::unsetenv("PRINT_AGENT_TEST_WORKER_FAULT"); }

  static WorkerJob officeJob(const std::string& title) {
    WorkerJob job;
    job.queue = "Office";
    job.title = title;
    job.sheet = {{595, 842}, PaperOrientation::portrait, 18, 18, 18, 18};
    job.maxPages = 100;
    return job;
  }

  static PrintWorkerResult run(const WorkerJob& job, std::string document,
                               PrintWorkerLimits limits = {}, int cancelFd = -1) {
    return PrintWorkerProcess::run(PrintWorkerProcess::executable(), job, std::move(document),
                                   limits, cancelFd);
  }

  // The CUPS state of job `id` once it has ended, or the last one seen by the deadline.
  static int finalState(int id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int state = 0;
    do {
      const auto jobs = CupsJobs::query({id});
      state = jobs && jobs->size() == 1 ? jobs->front().state : 0;
      if (state >= 7) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return state;
  }
};

TEST_F(PrintWorkerProcessTest, RawBytesReachTheQueueUnchangedWithCopiesAndSides) {
  const std::string bytes("^XA^FO50,50^FDLabel\0\xFF\x1B@^FS^XZ\r\n", 30);
  for (const bool base64 : {true, false}) {
    WorkerJob job = officeJob(uniqueTitle(base64 ? "raw-base64" : "raw-bytes"));
    job.raw = true;
    job.base64 = base64;
    job.options = {2, "two-sided-long-edge", {}};
    const PrintWorkerResult result = run(job, base64 ? encodeBase64(bytes) : bytes);
    EXPECT_TRUE(result.printed) << result.description;
    EXPECT_EQ(result.failure, PrintFailure::none);
    EXPECT_EQ(result.pages, 0);
    const auto output = waitForOutput("Office", job.title);
    ASSERT_TRUE(output) << base64;
    EXPECT_EQ(output->pdf, bytes);
    EXPECT_EQ(output->jobId, result.cupsJobId);
    EXPECT_NE(output->options.find("sides=two-sided-long-edge"), std::string::npos)
        << output->options;
    std::ifstream meta(outDir_ / ("Office-" + std::to_string(output->jobId) + ".txt"));
    std::stringstream text;
    text << meta.rdbuf();
    EXPECT_NE(text.str().find("copies=2\n"), std::string::npos) << text.str();
  }
}

TEST_F(PrintWorkerProcessTest, PdfJobReportsPagesAndItsCupsJobAndCarriesItsOptions) {
  WorkerJob job = officeJob(uniqueTitle("options"));
  job.options = {3, "two-sided-short-edge", {{2, 3}, {5, 5}}};
  const PrintWorkerResult result = run(job, encodeBase64(test::makeTestPdf(5)));
  ASSERT_TRUE(result.printed) << result.description;
  EXPECT_EQ(result.failure, PrintFailure::none);
  EXPECT_EQ(result.pages, 5);
  ASSERT_GT(result.cupsJobId, 0);

  const auto output = waitForOutput("Office", job.title);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->jobId, result.cupsJobId);
  EXPECT_EQ(test::pdfPageBoxes(output->pdf).size(), 5u);  // CUPS applies the ranges later on
  for (const char* option : {"sides=two-sided-short-edge", "page-ranges=2-3,5"}) {
    EXPECT_NE(output->options.find(option), std::string::npos) << output->options;
  }
  std::ifstream meta(outDir_ / ("Office-" + std::to_string(output->jobId) + ".txt"));
  std::stringstream text;
  text << meta.rdbuf();
  EXPECT_NE(text.str().find("copies=3\n"), std::string::npos) << text.str();
  EXPECT_EQ(finalState(result.cupsJobId), 9);
}

TEST_F(PrintWorkerProcessTest, AFailedJobSaysWhy) {
  WorkerJob noRoom = officeJob(uniqueTitle("no-room"));
  noRoom.sheet.left = noRoom.sheet.right = 300;
  WorkerJob gone = officeJob(uniqueTitle("gone"));
  gone.queue = "NoSuchQueue";
  const std::string pdf = encodeBase64(test::makeTestPdf(2));
  const struct {
    const char* name;
    WorkerJob job;
    std::string document;
    PrintFailure failure;
    int pages;
  } cases[] = {
      {"not Base64", officeJob(uniqueTitle("not-base64")), "JVBER*i0", PrintFailure::unreadable, 0},
      {"not a PDF", officeJob(uniqueTitle("html")), encodeBase64("<html></html>"),
       PrintFailure::unreadable, 0},
      {"more pages than allowed", officeJob(uniqueTitle("pages")),
       encodeBase64(test::makeTestPdf(101, 100, 100)), PrintFailure::overLimit, 0},
      {"an image too large", officeJob(uniqueTitle("image")), encodeBase64(test::flateBombPdf()),
       PrintFailure::overLimit, 0},
      {"no room on the sheet", noRoom, pdf, PrintFailure::noLayout, 0},
      {"no such queue", gone, pdf, PrintFailure::cupsRefused, 2},
  };
  for (const auto& c : cases) {
    const PrintWorkerResult result = run(c.job, c.document);
    EXPECT_FALSE(result.printed) << c.name;
    EXPECT_EQ(result.failure, c.failure) << c.name << ": " << result.description;
    EXPECT_EQ(result.pages, c.pages) << c.name;
    EXPECT_EQ(result.cupsJobId, 0) << c.name;
    EXPECT_FALSE(cupsHasJobTitled(c.job.title)) << c.name;
  }
}

TEST_F(PrintWorkerProcessTest, AWorkerThatDoesNotEndItsJobSaysWhy) {
  int cancel[2];
  ASSERT_EQ(::pipe(cancel), 0);
  ASSERT_EQ(::write(cancel[1], "x", 1), 1);
  PrintWorkerLimits shortTime;
  shortTime.wallClock = std::chrono::seconds(1);
  const std::string pdf = encodeBase64(test::makeTestPdf());
  const struct {
    const char* name;
    const char* fault;
    PrintWorkerLimits limits;
    int cancelFd;
    PrintFailure failure;
  } cases[] = {
      {"crashed", "abort:", {}, -1, PrintFailure::crashed},
      {"out of time", "hang:", shortTime, -1, PrintFailure::overLimit},
      {"canceled", "hang:", {}, cancel[0], PrintFailure::canceled},
  };
  for (const auto& c : cases) {
    const WorkerJob job = officeJob(uniqueTitle(c.name));
    ::setenv("PRINT_AGENT_TEST_WORKER_FAULT", (c.fault + job.title).c_str(), 1);
    const PrintWorkerResult result = run(job, pdf, c.limits, c.cancelFd);
    EXPECT_FALSE(result.printed) << c.name;
    EXPECT_EQ(result.failure, c.failure) << c.name << ": " << result.description;
  }
  ::close(cancel[0]);
  ::close(cancel[1]);

  const PrintWorkerResult missing = PrintWorkerProcess::run(
      "/nonexistent/print-agent-worker", officeJob("missing"), pdf, PrintWorkerLimits{});
  EXPECT_EQ(missing.failure, PrintFailure::notStarted);
}

}  // namespace
}  // namespace printagent
