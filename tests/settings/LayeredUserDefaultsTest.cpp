// SPDX-License-Identifier: Apache-2.0
#include "settings/LayeredUserDefaults.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "settings/InMemoryUserDefaults.h"
#include "support/TempDir.h"

namespace printagent {
namespace {

using nlohmann::json;

// Checks how an administrator's settings combine with a user's. ManagedSettings::load builds one
// set of values and locked keys from settings.json and the fragments in settings.d, and
// LayeredUserDefaults puts that set together with a user store. An unlocked key prefers the user's
// value, while a locked one ignores it and refuses writes. The helper creates missing parent
// folders, so tests can write fragments directly.
void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// The main file first, then the fragments in name order; "Locked" lists add up; a broken
// fragment is skipped and named.
TEST(ManagedSettings, FragmentsApplyInNameOrderOverTheMainFile) {
  test::TempDir dir;
  write(dir / "settings.json",
        R"({"ServerPort": 9000, "ListenAddress": "all", "Locked": ["ServerPort"]})");
  // Written before 10-base.json, so the order of creation differs from the order of names.
  write(dir / "settings.d" / "20-shop.json", R"({"ServerPort": 9200, "Locked": ["Printers"]})");
  write(dir / "settings.d" / "10-base.json", R"({"ServerPort": 9100, "MaxPages": 50})");
  write(dir / "settings.d" / "30-broken.json", R"({"ServerPort": )");
  // Sorted by name, this would come last and set the port to 1, so the result below also shows
  // that a file without the .json ending is passed over.
  write(dir / "settings.d" / "notes.txt", R"({"ServerPort": 1})");

  const ManagedSettings managed = ManagedSettings::load(dir.path());
  // The port goes from 9000 to 9100 to 9200; the last usable fragment wins.
  EXPECT_EQ(managed.objectForKey("ServerPort"), json(9200));
  EXPECT_EQ(managed.objectForKey("MaxPages"), json(50));
  EXPECT_EQ(managed.objectForKey("ListenAddress"), json("all"));
  // The lock list is taken out of the values and is reachable through lockedKeys alone.
  EXPECT_EQ(managed.objectForKey("Locked"), std::nullopt);
  // One key comes from the main file and one from a fragment, so a later list does not replace an
  // earlier one.
  EXPECT_EQ(managed.lockedKeys(), (std::vector<std::string>{"Printers", "ServerPort"}));
  ASSERT_EQ(managed.problems().size(), 1u);
  EXPECT_NE(managed.problems()[0].find("30-broken.json"), std::string::npos);

  // A missing folder is no problem to report: it equals settings that were never filled.
  EXPECT_EQ(ManagedSettings::load(dir / "missing"), ManagedSettings());
}

TEST(LayeredUserDefaults, LockedManagedValuesWinAndCannotBeChanged) {
  struct Case {
    const char* what;
    std::optional<json> user;
    std::optional<json> managed;
    bool locked;
    std::optional<json> read;
    bool writable;
  };
  // The user's value is 1, the managed one 2 and the attempted write 3, so each number tells where
  // it came from. In the last case the lock hides the user's 1 even though nothing managed
  // replaces it.
  const Case cases[] = {
      {"nothing anywhere", std::nullopt, std::nullopt, false, std::nullopt, true},
      {"the user's value", json(1), std::nullopt, false, json(1), true},
      {"a managed default", std::nullopt, json(2), false, json(2), true},
      {"the user's value over a managed default", json(1), json(2), false, json(1), true},
      {"a locked managed value over the user's", json(1), json(2), true, json(2), false},
      {"locked without a managed value: the default", json(1), std::nullopt, true, std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    json admin = json::object();
    if (c.managed) admin["ServerPort"] = *c.managed;
    // The braces make a JSON array of one text, which is the form a lock list has in the file.
    if (c.locked) admin["Locked"] = {"ServerPort"};
    write(dir / "settings.json", admin.dump());
    InMemoryUserDefaults user;
    if (c.user) user.setObject("ServerPort", *c.user);

    LayeredUserDefaults layered(user, ManagedSettings::load(dir.path()));
    EXPECT_EQ(layered.objectForKey("ServerPort"), c.read);
    EXPECT_EQ(layered.isLocked("ServerPort"), c.locked);
    EXPECT_EQ(layered.setObject("ServerPort", json(3)), c.writable);
    // An accepted write lands in the user's store; a refused one leaves that store as it was, with
    // 1 or with nothing.
    EXPECT_EQ(user.objectForKey("ServerPort"), c.writable ? json(3) : c.user);
  }
}

TEST(LayeredUserDefaults, ReplacingTheManagedSettingsSaysWhetherTheyChanged) {
  test::TempDir dir;
  InMemoryUserDefaults user;
  write(dir / "settings.json", R"({"ServerPort": 9000})");
  LayeredUserDefaults layered(user, ManagedSettings::load(dir.path()));
  // Loading the same file again gives an equal set, so nothing is reported as changed.
  EXPECT_FALSE(layered.replaceManaged(ManagedSettings::load(dir.path())));
  write(dir / "settings.json", R"({"ServerPort": 9001, "Locked": ["ServerPort"]})");
  EXPECT_TRUE(layered.replaceManaged(ManagedSettings::load(dir.path())));
  // The user store is empty here, so the new managed value shows through at once.
  EXPECT_EQ(layered.objectForKey("ServerPort"), json(9001));
  EXPECT_TRUE(layered.isLocked("ServerPort"));
}

}  // namespace
}  // namespace printagent
