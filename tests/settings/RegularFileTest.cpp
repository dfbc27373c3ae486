// SPDX-License-Identifier: Apache-2.0
#include "settings/RegularFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace printagent {
namespace {

namespace fs = std::filesystem;

// What a reader of settings and policy files meets: only a regular file within the limit is
// read; a FIFO returns at once instead of hanging, a link is refused when asked, a device or a
// file past the limit is never read.
TEST(RegularFile, ReadsOnlyRegularFilesWithinTheLimit) {
  test::TempDir dir;
  std::ofstream(dir / "small.json") << R"({"a": 1})";
  std::ofstream(dir / "big.json") << std::string(2048, ' ');
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "small.json", dir / "link.json");
  fs::create_symlink("/dev/zero", dir / "zero.json");
  fs::create_directory(dir / "folder");

  struct Case {
    const char* name;
    bool followLinks;
    RegularFile::Status status;
    std::string text;
  };
  using Status = RegularFile::Status;
  const std::pair<const char*, Case> cases[] = {
      {"small.json", {"a regular file", false, Status::read, R"({"a": 1})"}},
      {"missing.json", {"no file", false, Status::absent, ""}},
      {"big.json", {"past the limit", false, Status::tooLarge, ""}},
      {"fifo", {"a FIFO", false, Status::notRegular, ""}},
      {"folder", {"a folder", false, Status::notRegular, ""}},
      {"link.json", {"a link, refused", false, Status::notRegular, ""}},
      {"link.json", {"a link, followed", true, Status::read, R"({"a": 1})"}},
      {"zero.json", {"a link to a device, followed", true, Status::notRegular, ""}},
  };
  for (const auto& [file, c] : cases) {
    SCOPED_TRACE(c.name);
    const RegularFile read = RegularFile::read(dir / file, {1024, c.followLinks});
    EXPECT_EQ(read.status(), c.status) << read.problem();
    EXPECT_EQ(read.text(), c.text);
    EXPECT_EQ(read.problem().empty(), c.status == Status::read);
  }
}

}  // namespace
}  // namespace printagent
