// SPDX-License-Identifier: Apache-2.0
#include "settings/AccessSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "settings/InMemoryUserDefaults.h"
#include "settings/LayeredUserDefaults.h"
#include "support/TempDir.h"

namespace printagent {
namespace {

using nlohmann::json;

// Who may print, read from the user's settings over the administrator's: a value that is
// present and unusable, or locked without a usable value, refuses every web page and names the
// setting; never "every web site". Absent and unlocked keeps the default.
TEST(AccessSettings, UnusableOrMissingLockedValuesRefuseEveryPage) {
  // One row gives the stored settings of both sides and what AccessSettings::read must make of
  // them. `problem` is only a part of the expected message.
  struct Case {
    const char* what;
    json user;
    json admin;                           // settings.json of the administrator's folder
    // Kept as text, not json, so that a row can hold a broken file; without a value no fragment is
    // written.
    std::optional<std::string> fragment;  // settings.d/50-x.json, as text
    bool loopbackOnly;
    std::vector<std::string> origins;
    std::string problem;  // empty: usable
  };
  const std::vector<std::string> shop = {"https://shop.example"};
  // Rows with a problem expect loopbackOnly true and no origins, even where the user asked for
  // more. A lock takes the user's value out of play: with AllowedOrigins locked and no
  // administrator value, the user's own list is not used in its place. An unlocked administrator
  // value is only a default, so "junk" does no harm once the user has a list. MaxPages counts only
  // when locked: "ten" from the user is passed over, the same text under a lock is a problem. A
  // fragment that cannot be read is a problem by itself, because it might have locked something.
  const Case cases[] = {
      {"nothing stored: every site, this computer",
       json::object(),
       json::object(),
       {},
       true,
       {},
       ""},
      {"a list",
       {{"AllowedOrigins", {" HTTPS://Shop.Example ", "https://shop.example"}}},
       json::object(),
       {},
       true,
       shop,
       ""},
      {"an empty list: every site",
       {{"AllowedOrigins", json::array()}},
       json::object(),
       {},
       true,
       {},
       ""},
      {"every interface", {{"ListenAddress", "ALL"}}, json::object(), {}, false, {}, ""},
      {"a string, not a list",
       {{"AllowedOrigins", "https://x"}},
       json::object(),
       {},
       true,
       {},
       "AllowedOrigins is \"https://x\", not a list of web site origins"},
      {"an object",
       {{"AllowedOrigins", {{"a", 1}}}},
       json::object(),
       {},
       true,
       {},
       "not a list of web site origins"},
      {"a number in the list",
       {{"AllowedOrigins", {"https://shop.example", 5}}},
       json::object(),
       {},
       true,
       {},
       "AllowedOrigins holds 5, which is not a web site origin"},
      {"a path in the list",
       {{"AllowedOrigins", {"https://shop.example/pay"}}},
       json::object(),
       {},
       true,
       {},
       "\"https://shop.example/pay\", which is not a web site origin"},
      {"an empty text in the list",
       {{"AllowedOrigins", {" "}}},
       json::object(),
       {},
       true,
       {},
       "which is not a web site origin"},
      {"another scheme",
       {{"AllowedOrigins", {"ftp://shop.example"}}},
       json::object(),
       {},
       true,
       {},
       "not a web site origin"},
      {"a listen address of neither kind, with every interface asked before",
       {{"ListenAddress", "everywhere"}},
       json::object(),
       {},
       true,
       {},
       "ListenAddress is \"everywhere\", neither \"loopback\" nor \"all\""},
      {"a listen address that is not text",
       {{"ListenAddress", true}},
       json::object(),
       {},
       true,
       {},
       "neither \"loopback\" nor \"all\""},
      {"a managed default the user overrides",
       {{"AllowedOrigins", {"https://shop.example"}}},
       {{"AllowedOrigins", "junk"}},
       {},
       true,
       shop,
       ""},
      {"a locked list wins over the user's",
       {{"AllowedOrigins", json::array()}, {"ListenAddress", "all"}},
       {{"AllowedOrigins", {"https://shop.example"}}, {"Locked", {"AllowedOrigins"}}},
       {},
       false,
       shop,
       ""},
      {"locked, the value in a skipped fragment",
       {{"AllowedOrigins", {"https://user.example"}}},
       {{"Locked", {"AllowedOrigins"}}},
       R"({"AllowedOrigins": ["https://shop.example"],)",
       true,
       {},
       "AllowedOrigins is locked by the administrator but has no value"},
      {"locked without any value",
       {{"AllowedOrigins", {"https://user.example"}}},
       {{"Locked", {"AllowedOrigins"}}},
       {},
       true,
       {},
       "AllowedOrigins is locked by the administrator but has no value"},
      {"a locked value that is not a list",
       json::object(),
       {{"AllowedOrigins", "https://shop.example"}, {"Locked", {"AllowedOrigins"}}},
       {},
       true,
       {},
       "AllowedOrigins (set by the administrator) is \"https://shop.example\""},
      {"a locked listen address without a value",
       {{"ListenAddress", "all"}},
       {{"Locked", {"ListenAddress"}}},
       {},
       true,
       {},
       "ListenAddress is locked by the administrator but has no value"},
      {"a locked page limit without a value",
       {{"MaxPages", 5}},
       {{"Locked", {"MaxPages"}}},
       {},
       true,
       {},
       "MaxPages is locked by the administrator but has no value"},
      {"a locked page limit that is not one",
       json::object(),
       {{"MaxPages", "ten"}, {"Locked", {"MaxPages"}}},
       {},
       true,
       {},
       "MaxPages (set by the administrator) is \"ten\""},
      {"a locked page limit",
       json::object(),
       {{"MaxPages", 10000}, {"Locked", {"MaxPages"}}},
       {},
       true,
       {},
       ""},
      {"an unlocked unusable page limit keeps its default",
       {{"MaxPages", "ten"}},
       json::object(),
       {},
       true,
       {},
       ""},
      {"a skipped fragment, whatever it locked",
       json::object(),
       json::object(),
       "{",
       true,
       {},
       "50-x.json: not a JSON object (skipped: what it sets or locks is unknown)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each row, so a fragment written for one cannot reach the next.
    test::TempDir dir;
    // The temporary stream closes at the end of the statement, so the file is fully written before
    // ManagedSettings::load reads it.
    std::ofstream(dir / "settings.json") << c.admin.dump();
    if (c.fragment) {
      // The folder has to be made first, as an ofstream creates files but not directories.
      std::filesystem::create_directories(dir / "settings.d");
      std::ofstream(dir / "settings.d" / "50-x.json") << *c.fragment;
    }
    InMemoryUserDefaults user(c.user);
    // Combines the two sides as the rows describe them: the user's values over the
    // administrator's, except where a key is locked.
    const LayeredUserDefaults settings(user, ManagedSettings::load(dir.path()));

    const AccessSettings access = AccessSettings::read(settings);
    EXPECT_EQ(access.loopbackOnly, c.loopbackOnly);
    // An empty list alone is ambiguous: it means every site when there are no problems, and goes
    // with a refusal when there are. That is why refusesWebPages() is checked in both branches
    // below.
    EXPECT_EQ(access.allowedOrigins, c.origins);
    if (c.problem.empty()) {
      // The streamed message is evaluated only when the expectation fails, so front() is not
      // called on an empty list.
      EXPECT_TRUE(access.problems.empty()) << access.problems.front();
      EXPECT_FALSE(access.refusesWebPages());
    } else {
      // Looks for the text inside any of the problems, so a row need not give the whole message,
      // and further problems beside it are allowed.
      const bool named = std::any_of(
          access.problems.begin(), access.problems.end(),
          [&](const std::string& problem) { return problem.find(c.problem) != std::string::npos; });
      EXPECT_TRUE(named) << testing::PrintToString(access.problems);
      // Naming the setting is not enough; the problem must also shut web pages out.
      EXPECT_TRUE(access.refusesWebPages());
    }
  }
}

}  // namespace
}  // namespace printagent
