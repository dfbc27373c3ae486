// SPDX-License-Identifier: Apache-2.0
#include "broker/SeenJobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/TempDir.h"

namespace printagent {
namespace {

namespace fs = std::filesystem;

// Checks the record of job ids and their last events by writing it with one SeenJobs and reading
// it back with another on the same file, as after a restart. The inner scopes end the first object
// before the second opens the file.
std::size_t lineCount(const fs::path& file) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

TEST(SeenJobs, IdsAndTheirLastEventsOutliveARestart) {
  test::TempDir dir;
  const fs::path file = dir / "broker-jobs";
  {
    SeenJobs seen(file);
    EXPECT_FALSE(seen.lastEvent("a"));
    // An empty event marks the id as taken with nothing sent yet, which differs from the missing
    // value of an unknown id.
    seen.record("a", "");
    EXPECT_EQ(seen.lastEvent("a"), "");
    seen.record("a", R"({"state":"accepted"})");
    seen.record("b", R"({"state":"refused"})");
    seen.record("a", R"({"state":"completed"})");
  }
  // A line cut short by a crash is skipped.
  std::ofstream(file, std::ios::app) << R"(["c","{\"sta)";
  SeenJobs seen(file);
  EXPECT_EQ(seen.lastEvent("a"), R"({"state":"completed"})");
  EXPECT_EQ(seen.lastEvent("b"), R"({"state":"refused"})");
  EXPECT_FALSE(seen.lastEvent("c"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "job ids are the user's business";
}

TEST(SeenJobs, KeepsTheNewestIdsAndTheFileStaysSmall) {
  test::TempDir dir;
  const fs::path file = dir / "broker-jobs";
  constexpr std::size_t kCapacity = 10;
  {
    SeenJobs seen(file, kCapacity);
    for (int i = 0; i < 100; ++i) {
      seen.record("job-" + std::to_string(i), "");
      seen.record("job-" + std::to_string(i), "event-" + std::to_string(i));
    }
    // The 200 records made above must leave at most 20 lines, so the file is compacted along the
    // way.
    EXPECT_LE(lineCount(file), 2 * kCapacity);
  }
  SeenJobs seen(file, kCapacity);
  for (int i = 0; i < 100; ++i) {
    const auto event = seen.lastEvent("job-" + std::to_string(i));
    // With room for 10 ids, only jobs 90 to 99 remain.
    if (i < 90) {
      EXPECT_FALSE(event) << i;
    } else {
      EXPECT_EQ(event, "event-" + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace printagent
