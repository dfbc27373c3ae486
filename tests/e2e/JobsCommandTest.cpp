// SPDX-License-Identifier: Apache-2.0
// "print-agent jobs": the recent jobs an agent kept beside its settings file, as lines and as
// JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "printing/jobs/JobHistory.h"
#include "support/AgentCommand.h"
#include "support/TempDir.h"

namespace printagent::test {
namespace {

// Drives the jobs command as an administrator would, while the history beside one temporary
// settings path goes from absent to filled, then to holding control characters, then to broken
// JSON. The test writes records itself through JobHistory and reads them back through the command,
// so both sides must derive the same file from the settings path. The steps build on each other
// and cannot be reordered.
TEST(JobsCommandTest, ListsTheRecentJobsNewestFirst) {
  ::setenv("TZ", "UTC", 1);  // the command shows local time
  TempDir dir;
  const std::string settings = (dir / "settings.json").string();

  // Neither a settings file nor a history exists yet: that counts as an empty list with status 0,
  // not as an error.
  Finished run = runAgent({"jobs", "--settings", settings});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "No recent jobs.\n");
  run = runAgent({"jobs", "--json", "--settings", settings});
  EXPECT_EQ(nlohmann::json::parse(run.out), nlohmann::json::array());

  // Recorded oldest first, so the listing has to reverse them. 1700000000 is 22:13:20 UTC; 61
  // seconds later is 22:14:21 and 3600 seconds later is 23:13:20.
  const std::vector<JobRecord> records = {
      {1700000000, "receipt", "https://shop.example/order/1", 2, "completed", ""},
      {1700000061, "label", "order 2", 0, "failed", "The printer is out of paper."},
      {1700003600, "ghost", "", 0, "refused", "No matched printer: ghost"},
  };
  {
    // The block ends this object's life before the command opens the same file.
    JobHistory history(JobHistory::fileBeside(settings));
    for (const auto& record : records) history.record(record);
  }
  run = runAgent({"jobs", "--settings", settings});
  EXPECT_EQ(run.status, 0) << run.err;
  // Zero pages show as "-", an empty title leaves nothing before the colon, and an empty reason
  // drops the colon too.
  EXPECT_EQ(run.out,
            "2023-11-14 23:13:20\trefused\tghost\t-\t: No matched printer: ghost\n"
            "2023-11-14 22:14:21\tfailed\tlabel\t-\torder 2: The printer is out of paper.\n"
            "2023-11-14 22:13:20\tcompleted\treceipt\t2\thttps://shop.example/order/1\n");
  EXPECT_EQ(run.err, "");

  run = runAgent({"jobs", "--json", "--settings", settings});
  EXPECT_EQ(run.status, 0);
  const auto listed = nlohmann::json::parse(run.out);
  ASSERT_EQ(listed.size(), 3u);
  // JSON keeps the raw values: seconds since the epoch and a page count of 0, where the lines show
  // a date and "-".
  EXPECT_EQ(listed[1], (nlohmann::json{{"time", 1700000061},
                                       {"type", "label"},
                                       {"title", "order 2"},
                                       {"pages", 0},
                                       {"state", "failed"},
                                       {"reason", "The printer is out of paper."}}));

  // Titles and reasons come from pages and printers: what could drive a terminal is escaped.
  {
    JobHistory history(JobHistory::fileBeside(settings));
    // The title literal is split after \x9b because a hex escape would otherwise swallow the "31"
    // that follows. The bytes C2 9B are U+009B, a one-character form of ESC [.
    history.record({1700000000, "t\x1b]0;x\x07",
                    "\x1b[2J\xc2\x9b"
                    "31m\\ caf\xc3\xa9",
                    1, "failed", "line\nbreak\r\x7f"});
  }
  run = runAgent({"jobs", "--settings", settings});
  EXPECT_NE(run.out.find("\tfailed\tt\\x1b]0;x\\x07\t1\t\\x1b[2J\\u009b31m\\\\ caf\xc3\xa9: "
                         "line\\x0abreak\\x0d\\x7f\n"),
            std::string::npos)
      << run.out;

  // A file the agent could not have written lists nothing.
  std::ofstream(JobHistory::fileBeside(settings), std::ios::trunc) << "{\"version\":1,";
  run = runAgent({"jobs", "--settings", settings});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "No recent jobs.\n");
}

}  // namespace
}  // namespace printagent::test
