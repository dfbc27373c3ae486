// SPDX-License-Identifier: Apache-2.0
#include "printing/PrinterRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FakePrinting.h"
#include "settings/InMemoryUserDefaults.h"

namespace printagent {
namespace {

using nlohmann::json;
using test::FakePrinting;
using test::useFakePrinting;

// Checks how the printer types in the settings become a PrinterMap and how the installed map
// answers lookups. load returns a map without installing it; lookUpPrinter sees what
// installPrinterRegistry or reloadPrinterRegistry last put in place. That registry outlives a
// single test, so each test ends by installing an empty one. A fake printing system decides
// through its list of names which entries have a printer.
class PrinterRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { system_.listed = {"Office", "Zebra"}; }
  void TearDown() override { installPrinterRegistry({}); }

  static PrinterMap load(json printers) {
    InMemoryUserDefaults defaults(json{{"Printers", std::move(printers)}});
    return loadPrinterRegistry(defaults);
  }

  // Set while the fixture is constructed, so the fake is in place before SetUp fills its list.
  FakePrinting& system_ = useFakePrinting();
};

TEST_F(PrinterRegistryTest, LoadsEntriesWhosePrinterTheSystemLists) {
  PrinterMap printers = load({
      {"Receipt",
       {{"Name", "Office"},
        {"PaperSize", {80.0, 200.0}},
        {"PaperOrientation", 1},
        {"Margins", {5.0, 0.0, 7.0, 0.0}}}},
      {"Label", {{"Name", "Zebra"}, {"PaperOrientation", 1}, {"Raw", true}}},
      {"Short", {{"Name", "Zebra"}, {"PaperSize", {100.0}}}},
      {"Gone", {{"Name", "Unplugged"}}},
      {"Nameless", {{"PaperSize", {80.0, 200.0}}}},
  });
  // Of the five entries, "Gone" is dropped because the system does not list its printer and
  // "Nameless" because it names none. "Short" stays despite its incomplete paper size.
  ASSERT_EQ(printers.size(), 3u);

  const PDFPrinter& receipt = *printers.at("Receipt");
  EXPECT_EQ(receipt.printer()->name(), "Office");
  EXPECT_EQ(receipt.paperSize, (PaperSize{80, 200}));
  EXPECT_EQ(receipt.margins, (PaperMargins{5, 0, 7, 0}));
  EXPECT_EQ(receipt.orientation, PaperOrientation::landscape);
  EXPECT_FALSE(receipt.raw);

  // An orientation without a paper size is never applied; the printer uses the defaults.
  const PDFPrinter& label = *printers.at("Label");
  EXPECT_FALSE(label.paperSize.has_value());
  EXPECT_FALSE(label.margins.has_value());
  EXPECT_TRUE(label.raw);
  EXPECT_TRUE(label.printInfo() != nullptr);
  // Loading must not change anything in the printing system.
  EXPECT_TRUE(system_.writes.empty());

  // One number is not a size, so the value is ignored and the printer is kept without it.
  EXPECT_FALSE(printers.at("Short")->paperSize.has_value());
}

TEST_F(PrinterRegistryTest, UnusableStoredValuesGiveAnEmptyRegistry) {
  // One malformed entry is enough to reject the whole set: "Receipt" is valid, yet it is not
  // loaded next to "Broken". An array or a string in place of the object gives an empty map as
  // well.
  const json values[] = {
      json::object(),
      json{{"Receipt", {{"Name", "Office"}}}, {"Broken", 42}},
      json::array({{{"Name", "Office"}}}),
      json("Office"),
  };
  for (const json& value : values) EXPECT_TRUE(load(value).empty()) << value.dump();
  InMemoryUserDefaults nothingStored;
  EXPECT_TRUE(loadPrinterRegistry(nothingStored).empty());
}

TEST_F(PrinterRegistryTest, LooksTypesUpExactlyUnderCanonicalEquivalence) {
  EXPECT_EQ(lookUpPrinter("Label"), nullptr);  // nothing installed yet

  // The two spellings look alike but differ as bytes, 5 against 6. The type is installed in the
  // decomposed form and must be found by both, which a plain byte comparison would not do.
  const std::string composed = "Caf\xC3\xA9";     // "Café" with U+00E9
  const std::string decomposed = "Cafe\xCC\x81";  // "Café" with e + U+0301
  installPrinterRegistry(load({
      {"Label", {{"Name", "Zebra"}}},
      {decomposed, {{"Name", "Office"}}},
  }));

  ASSERT_NE(lookUpPrinter("Label"), nullptr);
  EXPECT_EQ(lookUpPrinter("Label")->printer()->name(), "Zebra");
  // Case and trailing spaces still count: equivalence covers the encoding of a character, not
  // similar names.
  EXPECT_EQ(lookUpPrinter("label"), nullptr);
  EXPECT_EQ(lookUpPrinter("Label "), nullptr);
  EXPECT_EQ(lookUpPrinter(""), nullptr);
  ASSERT_NE(lookUpPrinter(composed), nullptr);
  EXPECT_EQ(lookUpPrinter(composed)->printer()->name(), "Office");
  EXPECT_NE(lookUpPrinter(decomposed), nullptr);
}

// A printer plugged in (or a printing system started) after the settings were loaded: its type
// is listed as missing, asked for again when a job names it, and usable from then on.
TEST_F(PrinterRegistryTest, AMissingPrinterIsFoundOnceTheSystemListsIt) {
  InMemoryUserDefaults defaults(
      json{{"Printers",
            {{"Label", {{"Name", "Zebra"}}}, {"Later", {{"Name", "Unplugged"}, {"Raw", true}}}}},
           {"MaxPages", 7}});
  // Unlike load, this also installs the result and records the types whose printer is missing.
  reloadPrinterRegistry(defaults);
  EXPECT_EQ(missingPrinterTypes(),
            (std::vector<std::pair<std::string, std::string>>{{"Later", "Unplugged"}}));
  EXPECT_EQ(lookUpPrinter("Later"), nullptr);

  {
    // The fake's list is changed under its mutex, as it is shared state.
    std::lock_guard lock(system_.mutex);
    system_.listed.insert("Unplugged");
  }
  std::shared_ptr<const PDFPrinter> found;
  // The lookup itself asks the system again, but at a limited rate, and the failed lookup above
  // may have used up the current turn. Early tries may therefore still return null; 50 tries of 20
  // ms allow about a second.
  for (int i = 0; i < 50 && !found; ++i) {  // asked again at most a few times a second
    found = lookUpPrinter("Later");
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->printer()->name(), "Unplugged");
  EXPECT_TRUE(found->raw);
  // The printer found late carries the raw flag and page limit of the settings loaded earlier, not
  // defaults.
  EXPECT_EQ(found->maxPages, 7);
  EXPECT_TRUE(missingPrinterTypes().empty());
  // Comparing pointers shows that the printer was kept in the registry and is not built anew for
  // each lookup.
  EXPECT_EQ(lookUpPrinter("Later"), found);
  EXPECT_NE(lookUpPrinter("Label"), nullptr);
  EXPECT_EQ(lookUpPrinter("Other"), nullptr);

  // New settings replace what was missing.
  installPrinterRegistry({});
  EXPECT_TRUE(missingPrinterTypes().empty());
  EXPECT_EQ(lookUpPrinter("Later"), nullptr);
}

TEST_F(PrinterRegistryTest, APrinterLookedUpOutlivesTheRegistryThatHeldIt) {
  installPrinterRegistry(load({{"Label", {{"Name", "Zebra"}}}}));
  std::shared_ptr<const PDFPrinter> held = lookUpPrinter("Label");
  // The same type now leads to another printer, while the pointer taken before keeps the old one
  // alive and unchanged.
  installPrinterRegistry(load({{"Label", {{"Name", "Office"}}}}));

  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->printer()->name(), "Zebra");
  EXPECT_EQ(lookUpPrinter("Label")->printer()->name(), "Office");
}

TEST_F(PrinterRegistryTest, LookupsSeeOneWholeMapWhileInstallsReplaceIt) {
  // Map A has types a0..a19 on Office, map B types b0..b19 on Zebra: a lookup must never
  // find a mix, and each type finds the printer of its own map.
  auto build = [&](const char* prefix, const char* name) {
    json printers = json::object();
    for (int i = 0; i < 20; ++i) printers[prefix + std::to_string(i)] = {{"Name", name}};
    return load(printers);
  };
  const PrinterMap mapA = build("a", "Office");
  const PrinterMap mapB = build("b", "Zebra");
  installPrinterRegistry(mapA);

  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      while (!stop.load()) {
        // Each thread stays with one index, 0, 1 or 2, and asks for it in both maps.
        const int i = t % 20;
        auto a = lookUpPrinter("a" + std::to_string(i));
        auto b = lookUpPrinter("b" + std::to_string(i));
        // Null is a valid answer, since the other map may be installed at that moment. The two
        // lookups may also see different maps, so finding both a and b is no error; a found
        // printer with the wrong name is.
        if (a && a->printer()->name() != "Office") ++mixed;
        if (b && b->printer()->name() != "Zebra") ++mixed;
      }
    });
  }
  for (int round = 0; round < 2000; ++round) installPrinterRegistry(round % 2 ? mapA : mapB);
  // The readers loop until this is set, so it has to come before the joins.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

TEST_F(PrinterRegistryTest, EveryPrinterCarriesThePageLimitOfTheSettings) {
  const json printers = {{"Receipt", {{"Name", "Office"}}}, {"Label", {{"Name", "Zebra"}}}};
  // A stored limit of 7 is used as it is, while a missing limit and a limit of 0 both fall back to
  // 10000.
  const struct {
    const char* name;
    json settings;
    std::int64_t maxPages;
  } cases[] = {
      {"stored", json{{"Printers", printers}, {"MaxPages", 7}}, 7},
      {"absent", json{{"Printers", printers}}, 10000},
      {"unusable", json{{"Printers", printers}, {"MaxPages", 0}}, 10000},
  };
  for (const auto& c : cases) {
    InMemoryUserDefaults defaults(c.settings);
    const PrinterMap loaded = loadPrinterRegistry(defaults);
    // Without this check, an empty map would pass the loop below without testing anything.
    ASSERT_EQ(loaded.size(), 2u) << c.name;
    for (const auto& [type, printer] : loaded) EXPECT_EQ(printer->maxPages, c.maxPages) << c.name;
  }
}

}  // namespace
}  // namespace printagent
