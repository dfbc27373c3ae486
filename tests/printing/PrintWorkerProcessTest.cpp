// SPDX-License-Identifier: Apache-2.0
#include "printing/worker/PrintWorkerProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "CupsTestQueues.h"
#include "platform/Base64.h"
#include "platform/MemoryFile.h"
#include "printing/cups/CupsJobs.h"
#include "support/HostilePdf.h"
#include "support/TestPdf.h"

namespace printagent {
namespace {

// Runs print jobs in a real worker process against the CUPS test queues, then checks both the
// returned result and what reached the queue. A test builds a job with officeJob, gives it a
// unique title and hands it to run; that title is also the key by which waitForOutput and
// cupsHasJobTitled find the job again. Worker faults are armed through one environment variable
// holding a fault name, a colon and the title of the job. That variable belongs to the whole
// process, so it has to be cleared before an unrelated test runs.
class PrintWorkerProcessTest : public test::CupsQueuesTest {
 protected:
  // GoogleTest calls this even when a fatal ASSERT leaves the test body early, so an armed fault
  // does not leak into the next test.
  void TearDown() override { ::unsetenv("PRINT_AGENT_TEST_WORKER_FAULT"); }

  static WorkerJob officeJob(const std::string& title) {
    WorkerJob job;
    job.queue = "Office";
    job.title = title;
    job.sheet = {{595, 842}, PaperOrientation::portrait, 18, 18, 18, 18};
    job.maxPages = 100;
    return job;
  }

  // The document is taken by value because it is moved on into the worker call. The default
  // cancelFd of -1 stands for a run that has no cancel descriptor.
  static PrintWorkerResult run(const WorkerJob& job, std::string document,
                               PrintWorkerLimits limits = {}, int cancelFd = -1) {
    return PrintWorkerProcess::run(PrintWorkerProcess::executable(), job, std::move(document),
                                   limits, cancelFd);
  }

  // The CUPS state of job `id` once it has ended, or the last one seen by the deadline.
  static int finalState(int id) {
    // A steady clock keeps the 60 seconds right even if the system time is changed while waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int state = 0;
    do {
      const auto jobs = CupsJobs::query({id});
      // A failed query, or one that does not return exactly one job, counts as state 0, so polling
      // goes on instead of reporting an older state.
      state = jobs && jobs->size() == 1 ? jobs->front().state : 0;
      // IPP numbers its ended job states from 7: canceled, aborted and, at 9, completed. Lower
      // values mean the job can still change.
      if (state >= 7) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return state;
  }
};

TEST_F(PrintWorkerProcessTest, RawBytesReachTheQueueUnchangedWithCopiesAndSides) {
  // The explicit length keeps the bytes after the embedded NUL; built from a plain C string, the
  // text would stop after "Label", at 19 bytes.
  const std::string bytes("^XA^FO50,50^FDLabel\0\xFF\x1B@^FS^XZ\r\n", 30);
  // Both passes expect the same output: the job's base64 flag tells the worker whether it must
  // decode the document first.
  for (const bool base64 : {true, false}) {
    WorkerJob job = officeJob(uniqueTitle(base64 ? "raw-base64" : "raw-bytes"));
    job.raw = true;
    job.base64 = base64;
    job.options = {2, "two-sided-long-edge", {}};
    const PrintWorkerResult result = run(job, base64 ? encodeBase64(bytes) : bytes);
    EXPECT_TRUE(result.printed) << result.description;
    EXPECT_EQ(result.failure, PrintFailure::none);
    // Raw bytes are not laid out as pages, so a printed raw job still reports 0.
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
    // The newline is part of the search so that a value such as copies=20 would not match.
    EXPECT_NE(text.str().find("copies=2\n"), std::string::npos) << text.str();
  }
}

TEST_F(PrintWorkerProcessTest, PdfJobReportsPagesAndItsCupsJobAndCarriesItsOptions) {
  WorkerJob job = officeJob(uniqueTitle("options"));
  // The ranges are pairs of first and last page. {2, 3} and {5, 5} must reach CUPS as "2-3,5", a
  // range of one page being written as a single number.
  job.options = {3, "two-sided-short-edge", {{2, 3}, {5, 5}}};
  const PrintWorkerResult result = run(job, encodeBase64(test::makeTestPdf(5)));
  ASSERT_TRUE(result.printed) << result.description;
  EXPECT_EQ(result.failure, PrintFailure::none);
  EXPECT_EQ(result.pages, 5);
  // Job id 0 means that no CUPS job was made, and the checks below need a real one.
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
  // Output can exist before CUPS marks the job as ended, so the state is polled instead of read
  // once.
  EXPECT_EQ(finalState(result.cupsJobId), 9);
}

// The page count shows how far a job got. Five cases fail before they have a layout and report 0
// pages; the missing queue is noticed after the layout, so that case reports its 2 pages. In none
// of them may a job be left in CUPS.
TEST_F(PrintWorkerProcessTest, AFailedJobSaysWhy) {
  WorkerJob noRoom = officeJob(uniqueTitle("no-room"));
  // The two margins add up to 600 on a sheet 595 wide, which leaves no width for the page.
  noRoom.sheet.left = noRoom.sheet.right = 300;
  WorkerJob gone = officeJob(uniqueTitle("gone"));
  gone.queue = "NoSuchQueue";
  const std::string pdf = encodeBase64(test::makeTestPdf(2));
  // The first document contains "*", which is not in the Base64 alphabet. The page case has 101
  // pages against the limit of 100 set by officeJob, so it is just one page over.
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
  // The byte is in the pipe before the worker starts, so the read end is readable from the
  // beginning and the canceled case does not depend on timing.
  ASSERT_EQ(::write(cancel[1], "x", 1), 1);
  PrintWorkerLimits shortTime;
  shortTime.wallClock = std::chrono::seconds(1);
  const std::string pdf = encodeBase64(test::makeTestPdf());
  // Each fault ends in a colon because the job's title is appended to it. The canceled case hangs
  // just like the timed one but keeps the default limits, so the one-second limit cannot be what
  // ends it.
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

  // With no executable at this path there is no worker to crash, and the failure must say so with
  // its own value.
  const PrintWorkerResult missing = PrintWorkerProcess::run(
      "/nonexistent/print-agent-worker", officeJob("missing"), pdf, PrintWorkerLimits{});
  EXPECT_EQ(missing.failure, PrintFailure::notStarted);
}

// Each attempt gets its own job and must end without a CUPS job. The last job runs with the fault
// cleared, which shows that the kills do not block later printing.
TEST_F(PrintWorkerProcessTest, ALayoutStepThatReachesOutOfItsSandboxIsKilledAndOnlyItsJobFails) {
  // What a document that took over the PDF library might try, once the sandbox is on.
  const std::string pdf = encodeBase64(test::makeTestPdf(1));
  for (const char* escape : {"open", "connect", "fork", "exec"}) {
    const WorkerJob job = officeJob(uniqueTitle(escape));
    ::setenv("PRINT_AGENT_TEST_WORKER_FAULT", (std::string(escape) + ":" + job.title).c_str(), 1);
    const PrintWorkerResult result = run(job, pdf);
    EXPECT_FALSE(result.printed) << escape;
    EXPECT_EQ(result.failure, PrintFailure::crashed) << escape;
    // The filter's own signal: the attempt was stopped, not merely failed.
    EXPECT_EQ(result.description, "killed by signal " + std::to_string(SIGSYS)) << escape;
    EXPECT_EQ(result.cupsJobId, 0) << escape;
    EXPECT_FALSE(cupsHasJobTitled(job.title)) << escape;
  }
  ::unsetenv("PRINT_AGENT_TEST_WORKER_FAULT");
  const WorkerJob after = officeJob(uniqueTitle("after"));
  EXPECT_TRUE(run(after, pdf).printed);
  EXPECT_TRUE(waitForOutput("Office", after.title));
}

TEST_F(PrintWorkerProcessTest, AWorkerOutOfTimeIsKilledWithItsLayoutStep) {
  // Orphans come to this process, so the layout step can be seen after its worker is gone.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  PrintWorkerLimits shortTime;
  shortTime.wallClock = std::chrono::milliseconds(500);
  const WorkerJob job = officeJob(uniqueTitle("stuck-step"));
  ::setenv("PRINT_AGENT_TEST_WORKER_FAULT", ("hang:" + job.title).c_str(), 1);
  const PrintWorkerResult result = run(job, encodeBase64(test::makeTestPdf(1)), shortTime);
  EXPECT_EQ(result.failure, PrintFailure::overLimit) << result.description;
  // What is left of the worker's group (its layout step, never reaped by the killed worker)
  // ends killed; a step that outlived its worker would still be running here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int orphans = 0;
  // waitpid with WNOHANG has three outcomes here: negative when no child is left, which ends the
  // loop; a pid for a child that has ended; and 0 while a child still runs, which leads to the
  // deadline check and a short sleep.
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0) break;  // no child left
    if (pid > 0) {
      ++orphans;
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      // Skips the sleep so that further children that have already ended are collected at once.
      continue;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the layout step outlived its worker";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Zero passes too; more than one would mean the worker left behind something besides its layout
  // step.
  EXPECT_LE(orphans, 1);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(PrintWorkerProcessTest, ADocumentInItsOwnMemoryFileIsReadSealedOrFromASealedCopy) {
  const std::string pdf = encodeBase64(test::makeTestPdf(2));
  for (const bool stillWritable : {false, true}) {
    const std::string prefix = "{\"fileContent\":\"";
    // The file holds the prefix, the Base64 text and the two closing characters. The prefix is 16
    // bytes long, so the document starts at offset 16 and its size leaves the closing quote and
    // brace out.
    std::shared_ptr<MemoryFile> file = MemoryFile::create(prefix.size() + pdf.size() + 2);
    ASSERT_TRUE(file);
    // The mapping is shared so that the bytes copied into it become the content of the file
    // itself.
    void* mapped = ::mmap(nullptr, file->size(), PROT_READ | PROT_WRITE, MAP_SHARED, file->fd(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    std::memcpy(mapped, (prefix + pdf + "\"}").data(), file->size());
    // A file still mapped for writing cannot be sealed: the worker gets a sealed copy.
    if (!stillWritable) ::munmap(mapped, file->size());
    JobDocument document;
    document.file = file;
    document.fileOffset = prefix.size();
    document.fileSize = pdf.size();
    const WorkerJob job = officeJob(uniqueTitle(stillWritable ? "copied" : "sealed"));
    const PrintWorkerResult result = PrintWorkerProcess::run(
        PrintWorkerProcess::executable(), job, std::move(document), PrintWorkerLimits{});
    EXPECT_TRUE(result.printed) << stillWritable << ": " << result.description;
    EXPECT_EQ(result.pages, 2) << stillWritable;
    // The test kept its own shared pointer to the file, so the descriptor is still open after the
    // document was moved away. A write seal here shows that the file was sealed in place; its
    // absence shows that the original was left as it was.
    const int seals = ::fcntl(file->fd(), F_GET_SEALS);
    EXPECT_EQ((seals & F_SEAL_WRITE) != 0, !stillWritable) << seals;
    if (stillWritable) ::munmap(mapped, file->size());
  }
}

}  // namespace
}  // namespace printagent
