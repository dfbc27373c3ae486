// SPDX-License-Identifier: Apache-2.0
#include "printing/jobs/PrintDispatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "CupsTestQueues.h"
#include "PdfTestFiles.h"
#include "platform/Base64.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "platform/RunLoopMainQueue.h"
#include "printing/PDFPrinter.h"
#include "support/HostilePdf.h"

namespace printagent {
namespace {

// Sends print jobs through dispatchPrint and checks both outcomes: output that arrives at the
// queue with the expected options, layout and order, or a failure notice and no job at CUPS. The
// fixture observes the failure notification and collects what it carries in notices_, which the
// tests read after dispatching. Jobs are told apart by a unique title, which is also the file
// named in a notice. The waiting form of dispatchPrint has posted any failure by the time it
// returns, while the form given a main queue posts only when that queue is drained.
constexpr double mm(double millimetres) {
  // There are 72 points to 25.4 mm, so mm(80) is about 226.77.
  return millimetres * 72 / 25.4;
}

JobDocument document(std::string text) {
  JobDocument document;
  document.bytes = std::move(text);
  return document;
}

// Takes three bytes at a time and writes no line breaks. One byte left over gives two characters
// and "==", two bytes give three characters and "=", and empty input gives empty text.
std::string base64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended and spoiling the
    // neighbouring bits.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    // Cuts the 24 bits into four groups of six, highest first: "Man" is 0x4D616E, which gives 19,
    // 22, 5, 46 and so "TWFu".
    for (int shift : {18, 12, 6, 0}) text += alphabet[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    // Missing bytes count as zero bits: "M" alone gives 19 and 16, so "TQ==".
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    text += alphabet[(v >> 18) & 63];
    text += alphabet[(v >> 12) & 63];
    text += two ? alphabet[(v >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

// A field stays empty when the notification lacks its key, so the tests' comparisons with the URL
// and the printer also catch a missing entry.
struct FailureNotice {
  std::string file;
  std::shared_ptr<PrinterProtocol> printer;
};

class PrintDispatchTest : public test::CupsQueuesTest {
 protected:
  void SetUp() override {
    test::CupsQueuesTest::SetUp();
    // After a skip or a fatal failure in the base no observer is registered, and token_ stays 0
    // for TearDown to see.
    if (IsSkipped() || HasFatalFailure()) return;
    token_ = NotificationCenter::defaultCenter().addObserver(
        kPrintFailureNotification, [this](const UserInfo& info) {
          FailureNotice notice;
          if (auto it = info.find("file"); it != info.end()) {
            // any_cast throws unless the stored type matches exactly, so the sender has to put in
            // a std::string here, and a shared_ptr to PrinterProtocol below, not to a derived
            // class.
            notice.file = std::any_cast<std::string>(it->second);
          }
          if (auto it = info.find("printer"); it != info.end()) {
            notice.printer = std::any_cast<std::shared_ptr<PrinterProtocol>>(it->second);
          }
          notices_.push_back(notice);
        });
  }
  void TearDown() override {
    // The observer captures this fixture, so it must be gone before the fixture is destroyed; a
    // later notification would otherwise write into a dead notices_.
    if (token_ != 0) NotificationCenter::defaultCenter().removeObserver(token_);
  }

  // Paper and margins are set before the object is handed out as const. A missing queue throws,
  // which ends the test with the queue's name instead of a null pointer later.
  static std::shared_ptr<const PDFPrinter> printer(const std::string& queue,
                                                   std::optional<PaperSize> paper = {},
                                                   std::optional<PaperMargins> margins = {}) {
    auto printer = PDFPrinter::create(queue);
    if (!printer) throw std::runtime_error("queue " + queue + " is missing");
    printer->paperSize = paper;
    printer->margins = margins;
    return printer;
  }

  // A one-page PDF whose Base64 text ends in "=" padding.
  static std::string paddedPdf() {
    std::string pdf = test::makePdf({{612, 792}});
    // Base64 pads only when the length is not a multiple of three. One more byte leaves a
    // remainder of 1, so the text then ends in "==".
    if (pdf.size() % 3 == 0) pdf += '\n';
    return pdf;
  }

  // Notices in the order they were posted. Tests that loop over cases clear it first, so that a
  // count of one belongs to the current case.
  std::vector<FailureNotice> notices_;
  NotificationCenter::Token token_ = 0;
};

TEST_F(PrintDispatchTest, PrintsOneJobTitledWithTheUrlOnTheConfiguredPaper) {
  // The checks below read the margins as top 5, right 3, bottom 7, left 4. All four differ, so a
  // mixed-up pair can show as a page outside its area.
  const auto label = printer("Label", PaperSize{80, 200}, PaperMargins{5, 3, 7, 4});
  const std::string url = uniqueTitle("label");
  // The second page has another size and shape, yet both must come out on the same paper.
  dispatchPrint(label, url, base64(test::makePdf({{612, 792}, {400, 300}})));
  EXPECT_TRUE(notices_.empty());

  auto output = waitForOutput("Label", url);
  ASSERT_TRUE(output.has_value());
  EXPECT_NE(output->options.find("print-scaling=none"), std::string::npos) << output->options;
  EXPECT_NE(output->options.find("media=Custom.80x200mm"), std::string::npos) << output->options;
  const auto pages = test::readPlacedPages(output->pdf);
  ASSERT_EQ(pages.size(), 2u);
  for (const auto& page : pages) {
    EXPECT_NEAR(page.mediaBox.urx, mm(80), 1e-3);
    EXPECT_NEAR(page.mediaBox.ury, mm(200), 1e-3);
    // The hundredth of a point allows for rounding in the numbers written to the PDF.
    EXPECT_GE(page.placed.llx, mm(4) - 0.01);
    EXPECT_LE(page.placed.urx, mm(80 - 3) + 0.01);
    EXPECT_GE(page.placed.lly, mm(7) - 0.01);
    EXPECT_LE(page.placed.ury, mm(200 - 5) + 0.01);
  }
}

TEST_F(PrintDispatchTest, WithoutCustomSettingsUsesTheDefaultMediaAndMargins) {
  const std::string url = uniqueTitle("office");
  dispatchPrint(printer("Office"), url, base64(test::makePdf({{300, 300}})));
  EXPECT_TRUE(notices_.empty());

  auto output = waitForOutput("Office", url);
  ASSERT_TRUE(output.has_value());
  EXPECT_NE(output->options.find("media=iso_a4_210x297mm"), std::string::npos) << output->options;
  const auto pages = test::readPlacedPages(output->pdf);
  ASSERT_EQ(pages.size(), 1u);
  // The expected page is in whole points: an exact 210 by 297 mm would be 595.28 by 841.89,
  // outside the tolerance of 0.05.
  EXPECT_NEAR(pages[0].mediaBox.urx, 595, 0.05);
  EXPECT_NEAR(pages[0].mediaBox.ury, 842, 0.05);
  // The square page fills the width inside the 18 pt side margins.
  EXPECT_NEAR(pages[0].placed.llx, 18, 0.05);
  // 595 - 18 = 577, so the 300 point square is enlarged to 559 points.
  EXPECT_NEAR(pages[0].placed.urx, 577, 0.05);
}

TEST_F(PrintDispatchTest, TwoDispatchesInARowPrintInOrder) {
  const auto office = printer("Office", PaperSize{100, 150});
  const std::string first = uniqueTitle("first");
  const std::string second = uniqueTitle("second");
  const std::string content = base64(test::makePdf({{612, 792}}));
  dispatchPrint(office, first, content);
  dispatchPrint(office, second, content);
  EXPECT_TRUE(notices_.empty());

  auto one = waitForOutput("Office", first);
  auto two = waitForOutput("Office", second);
  ASSERT_TRUE(one.has_value());
  ASSERT_TRUE(two.has_value());
  // Both jobs go to the same queue, and the lower job id shows which one was submitted first.
  EXPECT_LT(one->jobId, two->jobId);
}

TEST_F(PrintDispatchTest, AJobTitleLongerThanIppAllowsIsCutNotRefused) {
  const std::string url = uniqueTitle(std::string(400, 'x'));
  dispatchPrint(printer("Office"), url, base64(test::makePdf({{612, 792}})));
  EXPECT_TRUE(notices_.empty());
  // The job is looked up under the first 255 bytes, the longest name IPP allows; the full title
  // has more than 400.
  EXPECT_TRUE(waitForOutput("Office", url.substr(0, 255)).has_value());
}

TEST_F(PrintDispatchTest, EachFailurePostsTheNoticeAndSubmitsNothing) {
  const auto office = printer("Office");
  const std::string pdfText = base64(paddedPdf());
  std::string wrapped;
  // Puts a line break after every 76 characters and after the shorter last piece. The text between
  // the breaks is unchanged, so the breaks are the only reason for a refusal.
  for (std::size_t i = 0; i < pdfText.size(); i += 76) wrapped += pdfText.substr(i, 76) + "\r\n";
  std::string unpadded = pdfText;
  // Removes only the trailing "=". This relies on paddedPdf: without padding the text would stay
  // valid and the case would print.
  unpadded.erase(unpadded.find_last_not_of('=') + 1);
  // The explicit length keeps the zero bytes; built from a plain C string, the text would end
  // after four bytes. This case is proper Base64, so it is refused for what it decodes to.
  const std::string jpeg(
      "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
      "\xFF\xD9",
      22);

  const struct {
    const char* name;
    std::string fileContent;
  } cases[] = {
      {"wrapped at 76 characters", wrapped},
      {"without padding", unpadded},
      {"empty", ""},
      {"a jpeg", base64(jpeg)},
      {"data URL", "data:application/pdf;base64," + pdfText},
  };
  for (const auto& c : cases) {
    notices_.clear();
    const std::string url = uniqueTitle("refused");
    dispatchPrint(office, url, c.fileContent);
    ASSERT_EQ(notices_.size(), 1u) << c.name;
    EXPECT_EQ(notices_[0].file, url) << c.name;
    // Compares pointers: the notice must carry the very printer object that the job was dispatched
    // to.
    EXPECT_EQ(notices_[0].printer, office->printer()) << c.name;
    EXPECT_FALSE(cupsHasJobTitled(url)) << c.name;
  }
}

TEST_F(PrintDispatchTest, AQueueDeletedAfterTheRegistryWasBuiltFailsWithTheNotice) {
  // The process id keeps test runs at the same time from adding and deleting each other's queue.
  const std::string queue = "PrintAgentGone" + std::to_string(::getpid());
  const std::string add = "lpadmin -p " + queue + " -E -v file:///dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(add.c_str()), 0);
  // Has to come between the two lpadmin calls, because printer() throws when the queue does not
  // exist.
  const auto gone = printer(queue, PaperSize{80, 200});
  ASSERT_EQ(std::system(("lpadmin -x " + queue).c_str()), 0);

  const std::string url = uniqueTitle("gone");
  dispatchPrint(gone, url, base64(test::makePdf({{612, 792}})));
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].file, url);
  EXPECT_EQ(notices_[0].printer, gone->printer());
  // The name must still be readable from the printer object although the queue is gone.
  EXPECT_EQ(notices_[0].printer->name(), queue);
  EXPECT_FALSE(cupsHasJobTitled(url));
}

TEST_F(PrintDispatchTest, AHostileDocumentFailsItsOwnJobAndTheNextJobPrints) {
  const auto office = printer("Office");
  auto limited = PDFPrinter::create("Office");
  ASSERT_NE(limited, nullptr);
  // Set on a second PDFPrinter for the same queue, so the other cases keep the default limit and
  // all output still arrives at Office.
  limited->maxPages = 3;
  const struct {
    const char* name;
    std::shared_ptr<const PDFPrinter> printer;
    std::string document;
    bool crash;
  } cases[] = {
      {"one page named 100,000 times", office, test::pageTreeBombPdf(100000), false},
      {"an image inflating to 1 GiB through two Flate layers", office, test::flateBombPdf(), false},
      {"four pages on a printer allowing three", limited,
       test::makePdf({{612, 792}, {612, 792}, {612, 792}, {612, 792}}), false},
      {"a worker that crashes", office, test::makePdf({{612, 792}}), true},
  };
  for (const auto& c : cases) {
    notices_.clear();
    const std::string url = uniqueTitle("hostile");
    // The fault names the job's title, so it is aimed at this job alone. It has to stay set until
    // dispatchPrint returns and is cleared before the next job, which must print normally.
    if (c.crash) ::setenv("PRINT_AGENT_TEST_WORKER_FAULT", ("abort:" + url).c_str(), 1);
    dispatchPrint(c.printer, url, encodeBase64(c.document));
    ::unsetenv("PRINT_AGENT_TEST_WORKER_FAULT");
    ASSERT_EQ(notices_.size(), 1u) << c.name;
    EXPECT_EQ(notices_[0].file, url) << c.name;
    EXPECT_FALSE(cupsHasJobTitled(url)) << c.name;

    const std::string next = uniqueTitle("next");
    dispatchPrint(c.printer, next, encodeBase64(test::makePdf({{612, 792}, {612, 792}})));
    // Still the one notice from the refused job: the job after it added none.
    EXPECT_EQ(notices_.size(), 1u) << c.name;
    EXPECT_TRUE(waitForOutput("Office", next).has_value()) << c.name;
  }
  // Exactly the limit prints.
  const std::string three = uniqueTitle("three");
  // Together with the four-page case above this fixes the edge: with maxPages at 3, three pages
  // pass and four do not.
  dispatchPrint(limited, three, encodeBase64(test::makePdf({{612, 792}, {612, 792}, {612, 792}})));
  EXPECT_TRUE(waitForOutput("Office", three).has_value());
}

TEST_F(PrintDispatchTest, EachQueueGetsItsJobsInDispatchOrderAndFailuresArePostedOnTheMainQueue) {
  const auto office = printer("Office");
  const auto label = printer("Label");
  RunLoopMainQueue mainQueue;
  const std::string good = encodeBase64(test::makePdf({{612, 792}}));
  // 200 pages of the default size make job 0 the slowest, so a later Office job would have the
  // chance to overtake it if the order were not kept.
  const std::string big = encodeBase64(test::makePdf(std::vector<test::TestPage>(200)));
  auto keepAlive = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = keepAlive;

  std::vector<std::pair<std::string, std::string>> printed;  // queue, title
  std::string failed;
  // Even numbers go to Office and odd ones to Label: 0, 2 and 4 against 1, 3 and 5, of which 1 is
  // the refused one.
  for (int i = 0; i < 6; ++i) {
    const std::string url = uniqueTitle("order-" + std::to_string(i));
    const auto& target = i % 2 == 0 ? office : label;
    // The first job is the largest; the second is refused and holds `keepAlive`.
    const bool fails = i == 1;
    if (fails) {
      failed = url;
    } else {
      printed.emplace_back(target->printer()->name(), url);
    }
    dispatchPrint(mainQueue, target, url, document(fails ? "not base64" : (i == 0 ? big : good)),
                  fails ? keepAlive : nullptr);
  }
  // From here only the refused job can keep the object alive, so its expiry below shows that the
  // job's hold was released.
  keepAlive.reset();
  // The waiting form shares the queue: once it returns, every Office job before it has ended
  // (Label's go side by side).
  const std::string last = uniqueTitle("order-last");
  dispatchPrint(office, last, good);
  printed.emplace_back("Office", last);
  // Job 1 may already have failed by now, but its notice waits in mainQueue until drain() runs on
  // this thread.
  EXPECT_TRUE(notices_.empty()) << "posted before the main queue ran";

  // Waits at most 200 times 25 ms, about five seconds. The wait is needed because the Office job
  // above says nothing about how far Label has come.
  for (int i = 0; i < 200 && notices_.empty(); ++i) {
    mainQueue.drain();
    if (notices_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].file, failed);
  EXPECT_EQ(notices_[0].printer, label->printer());
  EXPECT_TRUE(watched.expired());

  std::map<std::string, std::vector<int>> jobIds;  // per queue, in dispatch order
  for (const auto& [queue, title] : printed) {
    const auto output = waitForOutput(queue, title);
    ASSERT_TRUE(output.has_value()) << title;
    // printed is in dispatch order, so each list is too: four ids for Office (0, 2, 4 and the
    // last) and two for Label (3 and 5).
    jobIds[queue].push_back(output->jobId);
  }
  for (const auto& [queue, ids] : jobIds) {
    // Ids are compared only within a queue, since the two queues may submit in any order relative
    // to each other.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << queue << ::testing::PrintToString(ids);
  }
  EXPECT_FALSE(cupsHasJobTitled(failed));
}

}  // namespace
}  // namespace printagent
