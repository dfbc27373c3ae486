// SPDX-License-Identifier: Apache-2.0
#include "printing/jobs/JobHistory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/TempDir.h"

namespace printagent {
namespace {

namespace fs = std::filesystem;

// Checks JobHistory, a bounded list of finished print jobs that can be mirrored in a JSON file.
// Tests put records in with record and compare what recent gives from memory with what readFile
// gives from disk; a flush, or the end of the history's life, comes before the file is read.
// Observers are called on changes for as long as their token is held. The records built here
// differ by n in time, title and page count, so order and loss show up in a plain comparison.
JobRecord job(int n, std::string state = "completed", std::string reason = {}) {
  return {1700000000 + n, "receipt",        "https://shop.example/" + std::to_string(n),
          n % 3,          std::move(state), std::move(reason)};
}

TEST(JobHistoryTest, KeepsTheLatestRecordsOldestFirst) {
  JobHistory history;
  // Five more than fit: records 0 to 4 fall out, which leaves job(5) at the front and
  // job(kCapacity + 4) at the back.
  for (int n = 0; n < static_cast<int>(JobHistory::kCapacity) + 5; ++n) history.record(job(n));
  const auto recent = history.recent();
  ASSERT_EQ(recent.size(), JobHistory::kCapacity);
  EXPECT_EQ(recent.front(), job(5));
  EXPECT_EQ(recent.back(), job(JobHistory::kCapacity + 4));
}

TEST(JobHistoryTest, TheFileKeepsTheListForTheNextStart) {
  test::TempDir dir;
  const std::string file = JobHistory::fileBeside((dir / "settings.json").string());
  EXPECT_EQ(file, (dir / "recent-jobs.json").string());
  EXPECT_EQ(JobHistory::fileBeside("settings.json"), "recent-jobs.json");

  // Quotes, a line break, non-ASCII letters, a negative time and an empty title all have to
  // survive being written as JSON and read back.
  const std::vector<JobRecord> records = {
      job(1),
      job(2, "failed", "Out of paper \"tray 2\"\nline two"),
      {-5, "label \u00e9\u4e2d", "", 0, "refused", "No matched printer: label"},
  };
  {
    // There is no flush in this block, so the records must reach the file by the time the history
    // is destroyed at its end.
    JobHistory history(file);
    EXPECT_TRUE(history.recent().empty());
    for (const auto& record : records) history.record(record);
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Titles and reasons can say what somebody printed, so the file is readable and writable by its
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(JobHistory::readFile(file), records);
  JobHistory reopened(file);
  EXPECT_EQ(reopened.recent(), records);
  reopened.record(job(3));
  reopened.flush();
  EXPECT_EQ(JobHistory::readFile(file).size(), 4u);
  // Only the list is in the folder: no temp file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(JobHistoryTest, AnUnusableFileReadsEmptyAndIsReplacedByTheNextRecord) {
  test::TempDir dir;
  const std::string file = (dir / "recent-jobs.json").string();
  // Spaces inside the array are valid JSON, so nothing but the length, which exceeds kMaxFileSize,
  // makes this text unusable.
  const std::string oversized =
      R"({"version":1,"jobs":[)" + std::string(JobHistory::kMaxFileSize, ' ') + "]}";
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      R"({"version":1,"jobs":[)",
      R"({"jobs":[]})",
      R"({"version":2,"jobs":[{"time":1,"state":"completed"}]})",
      R"({"version":1,"jobs":{"time":1}})",
      oversized,
  };
  for (const auto& text : cases) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // readFile opens the file.
    std::ofstream(file, std::ios::trunc) << text;
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_TRUE(JobHistory::readFile(file).empty());
    JobHistory history(file);
    EXPECT_TRUE(history.recent().empty());
    // An unusable file must not block later saves: the new record replaces the text completely,
    // and the file then holds that one record.
    history.record(job(1));
    history.flush();
    EXPECT_EQ(JobHistory::readFile(file), std::vector<JobRecord>{job(1)});
  }
  EXPECT_TRUE(JobHistory::readFile((dir / "missing.json").string()).empty());

  // Unusable members read as empty; elements that are not objects are skipped.
  std::ofstream(file, std::ios::trunc)
      << R"({"version":1,"jobs":[5,{"time":"x","type":7,"pages":1e99,"state":"failed"},)"
         R"({"time":12,"pages":3000000000,"title":"t"}]})";
  // The bare 5 is skipped. A time of "x", a type of 7 and pages of 1e99 become 0, empty and 0,
  // while the state next to them is kept. In the second object 3000000000 is above the largest
  // 32-bit int, 2147483647, so pages is 0 again.
  EXPECT_EQ(JobHistory::readFile(file),
            (std::vector<JobRecord>{{0, "", "", 0, "failed", ""}, {12, "", "t", 0, "", ""}}));
}

TEST(JobHistoryTest, AFailedSaveKeepsTheListInMemory) {
  test::TempDir dir;
  std::ofstream(dir / "not-a-folder") << "x";
  // The parent of this path is a regular file, so the history file cannot be created. Neither
  // record nor the destructor may let that failure escape.
  JobHistory history((dir / "not-a-folder" / "recent-jobs.json").string());
  history.record(job(1));
  EXPECT_EQ(history.recent(), std::vector<JobRecord>{job(1)});
}

TEST(JobHistoryTest, RecordsFromManyThreadsAreAllSeenAndSaved) {
  test::TempDir dir;
  const std::string file = (dir / "recent-jobs.json").string();
  JobHistory history(file);
  std::atomic<int> changes = 0;
  // The token must stay in scope: dropping it would end the observation and the count below would
  // fall short.
  const auto token = history.observe([&] { ++changes; });
  constexpr int kThreads = 4;
  constexpr int kEach = 60;  // more than the capacity in all
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&history, t] {
      for (int n = 0; n < kEach; ++n) history.record(job(t * 1000 + n));
    });
  }
  for (auto& thread : threads) thread.join();
  // Nothing waits between the joins and this check, so observers must have been called by the time
  // record returns, once for each of the 4 * 60 records.
  EXPECT_EQ(changes, kThreads * kEach);
  const auto recent = history.recent();
  EXPECT_EQ(recent.size(), JobHistory::kCapacity);
  history.flush();
  EXPECT_EQ(JobHistory::readFile(file), recent);
  // Each thread's records stay in its order.
  for (int t = 0; t < kThreads; ++t) {
    std::int64_t last = -1;
    for (const auto& record : recent) {
      // Undoes the numbering t * 1000 + n: thread 2's record 5 has offset 2005, and 2005 / 1000 is
      // 2. As n stays below 60, threads cannot be confused.
      if ((record.time - 1700000000) / 1000 != t) continue;
      EXPECT_GT(record.time, last);
      last = record.time;
    }
  }
}

TEST(JobHistoryTest, AnObserverStopsWithItsToken) {
  auto history = std::make_unique<JobHistory>();
  int first = 0;
  int second = 0;
  auto firstToken = history->observe([&] { ++first; });
  // Declared before the observer is registered so that the lambda can refer to it and release it.
  std::shared_ptr<void> secondToken;
  // An observer may drop its own token while it runs.
  secondToken = history->observe([&] {
    ++second;
    // The registration goes away in the middle of its own call, so the history must neither wait
    // for itself here nor destroy the callback while it is running.
    secondToken.reset();
  });
  EXPECT_TRUE(firstToken);
  history->record(job(1));
  history->record(job(2));
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  firstToken.reset();
  history->record(job(3));
  EXPECT_EQ(first, 2);
  // A token may outlive the history.
  firstToken = history->observe([&] { ++first; });
  // The token now refers to a history that is gone; releasing it must not touch freed memory.
  history.reset();
  firstToken.reset();
}

// Pages choose the titles: whatever they send, a record and the file stay bounded, and a cut
// never splits a character.
TEST(JobHistoryTest, LongTextsAreCutAtACharacterBoundary) {
  test::TempDir dir;
  const std::string file = (dir / "recent-jobs.json").string();
  JobHistory history(file);
  // Two letters, then three-byte characters: the limit falls inside one.
  std::string title = "ab";
  while (title.size() < 3 * JobHistory::kMaxTextSize) title += "\u20ac";
  for (int n = 0; n < static_cast<int>(JobHistory::kCapacity); ++n) {
    // The long text goes into the type, title and reason of enough records to fill the list, the
    // worst case for the file size checked below.
    history.record({n, title, title, 1, "failed", title});
  }
  const JobRecord kept = history.recent().back();
  EXPECT_EQ(kept.title.size(), JobHistory::kMaxTextSize - 2);  // 2 + 340 * 3
  EXPECT_EQ(kept.title, title.substr(0, kept.title.size()));
  EXPECT_LE(kept.reason.size(), JobHistory::kMaxTextSize);
  history.flush();
  EXPECT_LT(fs::file_size(file), 1024u * 1024u);
  // A character cut in two would leave invalid UTF-8, which could not be relied on to come back
  // from JSON unchanged.
  EXPECT_EQ(JobHistory::readFile(file).back(), kept);
}

}  // namespace
}  // namespace printagent
