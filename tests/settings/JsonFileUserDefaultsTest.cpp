// SPDX-License-Identifier: Apache-2.0
#include "settings/JsonFileUserDefaults.h"

#include "settings/SettingsStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

namespace printagent {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Checks the settings store that keeps its values in a JSON file, comparing three views: what a
// call returns, what the store holds in memory and what is on disk. readFile and writeFile go
// around the store, so they stand for another program looking at or editing the file. The failure
// tests block a save in different ways and expect memory and disk to stay as they were. Others
// cover several writers on one file, refreshing after outside edits and the default path, which
// depends on process-wide environment variables.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole content. The unnamed stream is flushed and closed when the statement ends, so
// a store may read the file on the next line.
void writeFile(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

TEST(JsonFileUserDefaults, RoundTripsThroughAFileKeepingNumberKinds) {
  test::TempDir dir;
  // Neither "new" nor "folder" exists yet, so the first save has to create both.
  const fs::path file = dir / "new" / "folder" / "settings.json";
  const SettingsPrinter label{"T", "P", PaperSize{80, 200}, PaperMargins{5, 0, 7, 0},
                              PaperOrientation::landscape};
  {
    // This store lives only to the end of the block, so the values checked later must come from
    // the file.
    JsonFileUserDefaults defaults(file);
    EXPECT_FALSE(defaults.objectForKey(kPrintersKey));
    ASSERT_TRUE(defaults.setObject(kPrintersKey, encodeStoredPrinters({label})));
    ASSERT_TRUE(defaults.setObject(kServerPortKey, 8080));
    // Equal in value to the port above but of floating-point kind; the file has to keep the two
    // kinds apart.
    ASSERT_TRUE(defaults.setObject("Float", 8080.0));
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask removes the file type bits that st_mode also carries, leaving the permissions: owner
  // read and write for the file, and 0700 for its folder below.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // No temp file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

  JsonFileUserDefaults loaded(file);
  EXPECT_EQ(decodeStoredPrinters(loaded.objectForKey(kPrintersKey)), std::vector{label});
  // The margin was given as 5 and is stored as 5.0, so it comes back as a floating-point number.
  EXPECT_TRUE(loaded.objectForKey(kPrintersKey)->at("T").at("Margins")[0].is_number_float());
  EXPECT_TRUE(loaded.objectForKey(kServerPortKey)->is_number_integer());
  EXPECT_TRUE(loaded.objectForKey("Float")->is_number_float());
  EXPECT_EQ(readServerPort(loaded), 8080);

  writeFile(file, R"({"ServerPort":1})");
  // A reload replaces the values in memory and does not merge them: the printers saved earlier are
  // gone because the new text lacks them.
  EXPECT_TRUE(loaded.reload());
  EXPECT_EQ(readServerPort(loaded), 1);
  EXPECT_FALSE(loaded.objectForKey(kPrintersKey));
}

TEST(JsonFileUserDefaults, UnusableFileReadsEmptyAndIsKeptUntilASave) {
  // The last text is a complete object followed by a stray brace. A parser that stopped after the
  // object would find "a", which is why that key is looked up.
  for (const std::string text : {"{not json", "[1,2]", "\"text\"", "", "{\"a\":1}}"}) {
    test::TempDir dir;
    const fs::path file = dir / "settings.json";
    writeFile(file, text);
    JsonFileUserDefaults defaults(file);
    EXPECT_FALSE(defaults.objectForKey("a")) << text;
    EXPECT_FALSE(defaults.reload());
    // Neither opening nor reloading may touch the broken text, so a user can still repair it by
    // hand.
    EXPECT_EQ(readFile(file), text);
    ASSERT_TRUE(defaults.setObject(kServerPortKey, 1));
    // The first save replaces the unusable text as a whole, leaving an object with just the new
    // key.
    EXPECT_EQ(json::parse(readFile(file)), json::parse(R"({"ServerPort":1})"));
  }
}

TEST(JsonFileUserDefaults, UnreadableFileReadsEmpty) {
  test::TempDir dir;
  const fs::path file = dir / "settings.json";
  fs::create_directory(file);  // a folder where the file should be
  JsonFileUserDefaults defaults(file);
  EXPECT_FALSE(defaults.objectForKey(kServerPortKey));
  // A file cannot take the place of the folder, so the save fails, and the value must not stay in
  // memory either.
  EXPECT_FALSE(defaults.setObject(kServerPortKey, 1));
  EXPECT_FALSE(defaults.objectForKey(kServerPortKey));
}

TEST(JsonFileUserDefaults, SaveIntoAReadOnlyFolderFailsAndKeepsMemoryAndDisk) {
  test::TempDir dir;
  const fs::path folder = dir / "ro";
  fs::create_directory(folder);
  const fs::path file = folder / "settings.json";
  writeFile(file, R"({"ServerPort":8080})");
  JsonFileUserDefaults defaults(file);
  ASSERT_EQ(defaults.objectForKey(kServerPortKey), json(8080));

  ::chmod(folder.c_str(), 0500);
  // Root passes this check in spite of mode 0500, and the save would then succeed. The mode goes
  // back to 0700 before the skip so that the folder's content can be deleted again.
  if (::access(folder.c_str(), W_OK) == 0) {
    ::chmod(folder.c_str(), 0700);
    GTEST_SKIP() << "this user (root) may write into read-only folders";
  }
  EXPECT_FALSE(defaults.setObject(kServerPortKey, 9090));
  ::chmod(folder.c_str(), 0700);
  // Memory still has 8080, not the refused 9090, so the store does not run ahead of its file.
  EXPECT_EQ(defaults.objectForKey(kServerPortKey), json(8080));
  EXPECT_EQ(readFile(file), R"({"ServerPort":8080})");
}

// A write that fails midway (here: the file size limit, which binds root too) leaves the old
// file whole, no temp file, and the old values in memory.
TEST(JsonFileUserDefaults, SaveFailingMidwayKeepsMemoryAndDisk) {
  test::TempDir dir;
  const fs::path file = dir / "settings.json";
  writeFile(file, R"({"ServerPort":8080})");
  JsonFileUserDefaults defaults(file);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit return an error
  // that the store can handle.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit drops, so it can be raised again without privileges. At 1024 bytes, the
  // 4096-character value below cannot fit.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, because the limit holds for the whole process and should
  // be lifted before the test goes on.
  const bool saved1 = defaults.setObject("Big", std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved1);
  EXPECT_FALSE(defaults.objectForKey("Big"));
  EXPECT_EQ(readFile(file), R"({"ServerPort":8080})");
  // One entry means settings.json alone, with no partly written file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // The failed save must not leave the store unable to save again.
  EXPECT_TRUE(defaults.setObject("Small", 1));
  // A new store has nothing in memory, so this value can only come from the disk.
  EXPECT_EQ(JsonFileUserDefaults(file).objectForKey("Small"), json(1));
}

TEST(JsonFileUserDefaults, FailedSaveOfTextThatIsNotUtf8KeepsMemoryAndDisk) {
  test::TempDir dir;
  const fs::path file = dir / "settings.json";
  JsonFileUserDefaults defaults(file);
  ASSERT_TRUE(defaults.setObject(kServerPortKey, 1));
  // The byte 0xFF does not occur in valid UTF-8, so the JSON library refuses to write this text.
  // That failure has to surface as false and not as an exception.
  EXPECT_FALSE(defaults.setObject("Bad", "\xFF"));
  EXPECT_FALSE(defaults.objectForKey("Bad"));
  EXPECT_EQ(json::parse(readFile(file)), json::parse(R"({"ServerPort":1})"));
}

// Two writers of one file (the agent's settings window and a command, say): each stores its
// key on top of what the file holds, so neither undoes the other's keys.
TEST(JsonFileUserDefaults, WritersOfOneFileKeepEachOthersKeys) {
  test::TempDir dir;
  const fs::path file = dir / "settings.json";
  JsonFileUserDefaults window(file);
  // Both stores open before the file exists, so this one starts without the port that the other is
  // about to save.
  JsonFileUserDefaults command(file);
  ASSERT_TRUE(window.setObject(kServerPortKey, 8080));
  ASSERT_TRUE(command.setObject(kPrintersKey, json{{"t", {{"Name", "P"}}}}));
  ASSERT_TRUE(window.setObject(kAllowedOriginsKey, json{"https://a.example"}));
  EXPECT_EQ(json::parse(readFile(file)), (json{{"ServerPort", 8080},
                                               {"Printers", {{"t", {{"Name", "P"}}}}},
                                               {"AllowedOrigins", {"https://a.example"}}}));
  // The writer's own view follows the file it wrote.
  EXPECT_EQ(window.objectForKey(kPrintersKey), (json{{"t", {{"Name", "P"}}}}));

  // At the same time, from several threads with a store each: every key arrives.
  constexpr int kWriters = 4, kKeys = 25;
  // Serves as a starting line: each thread opens its store, counts down and waits for zero, so no
  // save begins before the four stores are open.
  std::atomic<int> starting{kWriters};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The writer number is captured by value because the loop changes it. The file and the counter
    // are captured by reference and outlive the threads, which are joined below.
    writers.emplace_back([&file, &starting, w] {
      JsonFileUserDefaults store(file);
      --starting;
      while (starting.load() > 0) std::this_thread::yield();
      for (int k = 0; k < kKeys; ++k) {
        EXPECT_TRUE(store.setObject("w" + std::to_string(w) + "k" + std::to_string(k), k));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const json stored = json::parse(readFile(file));
  // Three keys from the first part plus 4 * 25 from the threads make 103.
  EXPECT_EQ(stored.size(), 3u + kWriters * kKeys);
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeys; ++k) {
      // A lost key reads as -1, which no writer stores, so it shows up as a mismatch.
      EXPECT_EQ(stored.value("w" + std::to_string(w) + "k" + std::to_string(k), -1), k);
    }
  }
}

TEST(JsonFileUserDefaults, RefreshKeepsTheValuesInUseWhenTheFileIsUnusable) {
  using Refresh = JsonFileUserDefaults::Refresh;
  test::TempDir dir;
  const fs::path file = dir / "settings.json";
  writeFile(file, R"({"ServerPort":8080})");
  JsonFileUserDefaults defaults(file);
  struct Case {
    const char* what;
    std::function<void()> change;
    Refresh outcome;
    std::optional<json> port;
  };
  // The order matters: the cases share one store and one file, and each starts from what the one
  // before left. That is why 9090 is still expected after the three unusable forms.
  const Case cases[] = {
      {"nothing changed", [] {}, Refresh::unchanged, json(8080)},
      {"rewritten alike", [&] { writeFile(file, "{ \"ServerPort\" : 8080 }"); }, Refresh::unchanged,
       json(8080)},
      {"new port", [&] { writeFile(file, R"({"ServerPort":9090})"); }, Refresh::changed,
       json(9090)},
      {"cut short", [&] { writeFile(file, R"({"ServerPort":1)"); }, Refresh::malformed, json(9090)},
      {"not an object", [&] { writeFile(file, "[1]"); }, Refresh::malformed, json(9090)},
      {"a folder",
       [&] {
         // A folder cannot be created while a file has the same name. The next case removes this
         // folder again.
         fs::remove(file);
         fs::create_directory(file);
       },
       Refresh::unreadable, json(9090)},
      {"gone", [&] { fs::remove(file); }, Refresh::changed, std::nullopt},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(defaults.refresh(), c.outcome) << c.what;
    // Unusable content keeps the old port, while a missing file counts as a real change and clears
    // it.
    EXPECT_EQ(defaults.objectForKey(kServerPortKey), c.port) << c.what;
  }
}

TEST(JsonFileUserDefaults, DefaultPathFollowsXdgConfigHome) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  const char* savedHome = std::getenv("HOME");
  // Copies are needed because setenv and unsetenv may invalidate the pointers that getenv
  // returned.
  const std::string xdg = savedXdg ? savedXdg : "", home = savedHome ? savedHome : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(JsonFileUserDefaults::defaultPath(), "/tmp/xdg/print-agent/settings.json");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(JsonFileUserDefaults::defaultPath(), "/home/someone/.config/print-agent/settings.json");
  // If the variable was unset at the start, the unsetenv above has already put that back.
  if (savedXdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  if (savedHome) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace printagent
