// SPDX-License-Identifier: Apache-2.0
#include "settings/SettingsStore.h"

#include "settings/InMemoryUserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace printagent {
namespace {

using nlohmann::json;

// Checks the rules that turn stored JSON values into settings and back. Printers are encoded into
// one object keyed by type and decoded entry by entry; the port, origins, listen address and page
// limit are read from an in-memory store, with a fallback when the value does not suit. Most tests
// are tables whose rows sit on either side of a rule. This helper builds a record with just a type
// and a name, and tests add the fields they are about.
SettingsPrinter printer(std::string type, std::string name) {
  SettingsPrinter p;
  p.type = std::move(type);
  p.name = std::move(name);
  return p;
}

TEST(EncodeStoredPrinters, WritesLengthsAsFloatingPointAndOrientationOnlyWithASize) {
  SettingsPrinter label = printer("T", "P");
  label.paperSize = PaperSize{80, 200};
  label.orientation = PaperOrientation::landscape;
  label.margins = PaperMargins{5, 0, 7, 0};
  // Has an orientation but no paper size. The expected text for "U" keeps the margins and leaves
  // the orientation out.
  SettingsPrinter noSize = printer("U", "P");
  noSize.orientation = PaperOrientation::landscape;
  noSize.margins = PaperMargins{5, 0, 7, 0};

  // The whole text is compared, so the order of keys and the ".0" of whole lengths count as well.
  // Landscape is written as the integer 1.
  const json stored = encodeStoredPrinters({label, noSize, printer("V", "Q")});
  EXPECT_EQ(stored.dump(),
            R"({"T":{"Margins":[5.0,0.0,7.0,0.0],"Name":"P","PaperOrientation":1,)"
            R"("PaperSize":[80.0,200.0]},"U":{"Margins":[5.0,0.0,7.0,0.0],"Name":"P"},)"
            R"("V":{"Name":"Q"}})");
  EXPECT_TRUE(stored["T"]["PaperSize"][0].is_number_float());
  EXPECT_TRUE(stored["T"]["PaperOrientation"].is_number_integer());
  // No printers give an empty object, not null.
  EXPECT_EQ(encodeStoredPrinters({}), json::object());
}

TEST(EncodeStoredPrinters, LaterRecordOfAnEquivalentTypeWins) {
  // Two spellings of the same visible word: the accented letter as one code point, and a plain "e"
  // followed by a combining accent. Their bytes differ, but they count as one type.
  const std::string precomposed = "caf\xC3\xA9";
  const std::string decomposed = "cafe\xCC\x81";
  const json stored =
      encodeStoredPrinters({printer("A", "first"), printer(precomposed, "x"), printer("a", "lower"),
                            printer(decomposed, "y"), printer("A", "second")});
  // Five records leave three entries. The later accented record wins with its own spelling of the
  // key, while "A" and "a" stay apart because case matters.
  EXPECT_EQ(stored, json::parse(R"({"A":{"Name":"second"},"a":{"Name":"lower"},")" + decomposed +
                                R"(":{"Name":"y"}})"));
}

TEST(DecodeStoredPrinters, RoundTripsEncodedPrinters) {
  SettingsPrinter full = printer("T", "P");
  // 80.5 and 0.25 are exact in binary floating point, so comparing for equality after the round
  // trip is sound.
  full.paperSize = PaperSize{80.5, 200};
  full.orientation = PaperOrientation::landscape;
  full.margins = PaperMargins{5, 0.25, 7, 0};
  const std::vector<SettingsPrinter> printers = {full, printer("U", "Q")};
  EXPECT_EQ(decodeStoredPrinters(encodeStoredPrinters(printers)), printers);
}

TEST(DecodeStoredPrinters, OneUnsuitableEntryMakesTheWholeValueUnusable) {
  // The last two values hold a good entry "A" beside one that is not an object, and still nothing
  // is returned. An empty array counts as unsuitable too.
  const std::optional<json> cases[] = {
      std::nullopt,
      json(),
      json("text"),
      json::array({json::object({{"Name", "P"}})}),
      json::parse(R"({"A":{"Name":"P"},"B":"not a dictionary"})"),
      json::parse(R"({"A":{"Name":"P"},"B":[]})"),
  };
  for (const auto& stored : cases) EXPECT_TRUE(decodeStoredPrinters(stored).empty());
}

TEST(DecodeStoredPrinters, DropsEntriesWithoutATextName) {
  // Milder than a wrong kind of entry: an object without a text name drops out alone, and its
  // neighbours stay. An unknown member such as "Other" does no harm.
  const auto printers = decodeStoredPrinters(
      json::parse(R"({"A":{"Name":"P"},"B":{},"C":{"Name":5},"D":{"Name":"Q","Other":1}})"));
  EXPECT_EQ(printers, (std::vector{printer("A", "P"), printer("D", "Q")}));
}

TEST(DecodePrinterEntry, ReadsSizeOrientationAndMarginsByTheRules) {
  const PaperSize size{80, 200};
  const PaperMargins margins{5, 0, 7, 0};
  constexpr auto portrait = PaperOrientation::portrait;
  constexpr auto landscape = PaperOrientation::landscape;
  // Empty braces mean that the field is expected to be absent. Two numbers mark limits:
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so the orientation
  // falls back to portrait; 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so
  // it is no length. Orientations such as 7 and -2 are kept as they are.
  const struct {
    const char* entry;
    std::optional<PaperSize> paperSize;
    std::optional<PaperOrientation> orientation;
    std::optional<PaperMargins> margins;
  } cases[] = {
      {R"({"PaperSize":[80.0,200.0],"PaperOrientation":1,"Margins":[5.0,0.0,7.0,0.0]})", size,
       landscape, margins},
      // Integers convert exactly, so they are lengths too.
      {R"({"PaperSize":[80,200],"Margins":[5,0,7,0]})", size, portrait, margins},
      {R"({"PaperSize":[80,200],"PaperOrientation":1.0})", size, landscape, {}},
      {R"({"PaperSize":[80,200],"PaperOrientation":1.5})", size, portrait, {}},
      {R"({"PaperSize":[80,200],"PaperOrientation":"1"})", size, portrait, {}},
      {R"({"PaperSize":[80,200],"PaperOrientation":7})", size, PaperOrientation{7}, {}},
      {R"({"PaperSize":[80,200],"PaperOrientation":-2})", size, PaperOrientation{-2}, {}},
      {R"({"PaperSize":[80,200],"PaperOrientation":9223372036854775808})", size, portrait, {}},
      // A size array of another count: no size, but an orientation all the same.
      {R"({"PaperSize":[80,200,300],"PaperOrientation":1})", {}, landscape, {}},
      {R"({"PaperSize":[]})", {}, portrait, {}},
      // Not an array of numbers: neither size nor orientation.
      {R"({"PaperSize":[80,"200"],"PaperOrientation":1})", {}, {}, {}},
      {R"({"PaperSize":[80,null]})", {}, {}, {}},
      {R"({"PaperSize":[80,true]})", {}, {}, {}},
      {R"({"PaperSize":"80x200","PaperOrientation":1})", {}, {}, {}},
      {R"({"PaperSize":[80,9007199254740993]})", {}, {}, {}},
      {R"({"PaperOrientation":1})", {}, {}, {}},
      {R"({"Margins":[5,0,7,0,1]})", {}, {}, {}},
      {R"({"Margins":[5,0,7]})", {}, {}, {}},
      {R"({"Margins":[5,0,"7",0]})", {}, {}, {}},
      {R"({"Margins":{"top":5}})", {}, {}, {}},
  };
  for (const auto& c : cases) {
    json entry = json::parse(c.entry);
    entry["Name"] = "P";
    const auto decoded = decodePrinterEntry("T", entry);
    // Bad paper fields cost just those fields, so a record is expected in every row.
    ASSERT_TRUE(decoded) << c.entry;
    EXPECT_EQ(decoded->type, "T");
    EXPECT_EQ(decoded->name, "P");
    EXPECT_EQ(decoded->paperSize, c.paperSize) << c.entry;
    EXPECT_EQ(decoded->orientation, c.orientation) << c.entry;
    EXPECT_EQ(decoded->margins, c.margins) << c.entry;
  }
}

TEST(DecodePrinterEntry, ReadsRawOnlyAsTrueOrFalse) {
  // Only a JSON true switches raw on. Values that merely look true, such as 1, "true" or [true],
  // read as false and do not spoil the record.
  const struct {
    const char* entry;
    bool raw;
  } cases[] = {
      {R"({"Name":"P","Raw":true})", true},
      {R"({"Name":"P","Raw":false})", false},
      {R"({"Name":"P"})", false},
      {R"({"Name":"P","Raw":1})", false},
      {R"({"Name":"P","Raw":"true"})", false},
      {R"({"Name":"P","Raw":null})", false},
      {R"({"Name":"P","Raw":[true]})", false},
      // The other fields are read as for any printer.
      {R"({"Name":"P","Raw":true,"PaperSize":[80,200],"Margins":[5,0,7,0]})", true},
  };
  for (const auto& c : cases) {
    const auto decoded = decodePrinterEntry("T", json::parse(c.entry));
    ASSERT_TRUE(decoded) << c.entry;
    EXPECT_EQ(decoded->raw, c.raw) << c.entry;
    EXPECT_EQ(decoded->name, "P") << c.entry;
  }
  // Being raw does not make up for a missing name.
  EXPECT_EQ(decodePrinterEntry("T", json::parse(R"({"Raw":true})")), std::nullopt);
}

TEST(EncodeStoredPrinters, WritesRawOnlyForARawPrinter) {
  SettingsPrinter zebra = printer("label", "Zebra");
  zebra.raw = true;
  const std::vector<SettingsPrinter> printers = {zebra, printer("invoice", "Office")};
  const json stored = encodeStoredPrinters(printers);
  // A printer that is not raw is written as before the key existed.
  EXPECT_EQ(stored.dump(), R"({"invoice":{"Name":"Office"},"label":{"Name":"Zebra","Raw":true}})");
  // The decoded order follows the keys, so "invoice" comes before "label" and the two records
  // change places.
  EXPECT_EQ(decodeStoredPrinters(stored), (std::vector<SettingsPrinter>{printers[1], printers[0]}));
}

TEST(DecodePrinterEntry, ReadsRasterSettingsOfARawPrinterOrNone) {
  using Language = RasterSettings::Language;
  // With the language alone, the rest is filled in as 203 dots per inch, 576 dots of width, no
  // dithering and no cut. The language itself has no default, so a row that gives just "Dpi"
  // yields no raster settings.
  const struct {
    const char* entry;
    std::optional<RasterSettings> raster;
  } cases[] = {
      {R"({"Name":"P","Raw":true,"Raster":{"Language":"escpos"}})",
       RasterSettings{Language::escpos, 203, 576, false, false}},
      {R"({"Name":"P","Raw":true,"Raster":{"Language":"zpl","Dpi":300,"WidthDots":1200,)"
       R"("Dither":true,"Cut":true}})",
       RasterSettings{Language::zpl, 300, 1200, true, true}},
      // Only for a raw printer.
      {R"({"Name":"P","Raster":{"Language":"escpos"}})", std::nullopt},
      // A member of the wrong kind or out of range drops the whole raster setting.
      {R"({"Name":"P","Raw":true,"Raster":{"Language":"pcl"}})", std::nullopt},
      {R"({"Name":"P","Raw":true,"Raster":{"Dpi":203}})", std::nullopt},
      {R"({"Name":"P","Raw":true,"Raster":{"Language":"escpos","Dpi":50}})", std::nullopt},
      {R"({"Name":"P","Raw":true,"Raster":{"Language":"escpos","WidthDots":576.5}})", std::nullopt},
      {R"({"Name":"P","Raw":true,"Raster":{"Language":"escpos","WidthDots":5000}})", std::nullopt},
      {R"({"Name":"P","Raw":true,"Raster":{"Language":"escpos","Cut":1}})", std::nullopt},
      {R"({"Name":"P","Raw":true,"Raster":"escpos"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decodePrinterEntry("T", json::parse(c.entry));
    // Unsuitable raster settings do not cost the printer its record; the raster field alone is
    // empty.
    ASSERT_TRUE(decoded) << c.entry;
    EXPECT_EQ(decoded->raster, c.raster) << c.entry;
    // Written back, it reads the same.
    EXPECT_EQ(decodeStoredPrinters(encodeStoredPrinters({*decoded})),
              std::vector<SettingsPrinter>{*decoded})
        << c.entry;
  }
}

TEST(DecodePrinterEntry, NextSaveWritesWhatTheRecordHolds) {
  // Printer "A" has a size of three numbers, which decodes to no size but keeps the orientation.
  // Printer "B" has a size and no orientation, so it gets portrait.
  const auto decoded = decodeStoredPrinters(json::parse(
      R"({"A":{"Name":"P","PaperSize":[1,2,3],"PaperOrientation":1},"B":{"Name":"Q","PaperSize":[80,200]}})"));
  // Saving does not restore the original text: "A" loses its size and with it the orientation,
  // while "B" gains an explicit 0 and floating-point lengths.
  EXPECT_EQ(encodeStoredPrinters(decoded),
            json::parse(R"({"A":{"Name":"P"},"B":{"Name":"Q","PaperSize":[80.0,200.0],)"
                        R"("PaperOrientation":0}})"));
}

TEST(ReadServerPort, ReturnsAStoredIntegerUnchanged) {
  // Reading does not check the port range, so 0, 70000 and -1 pass through for the caller to
  // judge. A whole floating-point value such as 8080.0 is accepted, while 8080.5 falls back to
  // 12212, as does 18446744073709551615, which exceeds a signed 64-bit integer.
  const struct {
    std::optional<json> stored;
    std::int64_t port;
  } cases[] = {
      {std::nullopt, 12212},
      {json("8080"), 12212},
      {json(8080), 8080},
      {json(0), 0},
      {json(70000), 70000},
      {json(-1), -1},
      {json(8080.0), 8080},
      {json(8080.5), 12212},
      {json(true), 12212},
      {json::array(), 12212},
      {json(18446744073709551615u), 12212},
  };
  for (const auto& c : cases) {
    // A new store for each row, so the absent case really has no value.
    InMemoryUserDefaults defaults;
    if (c.stored) {
      ASSERT_TRUE(defaults.setObject(kServerPortKey, *c.stored));
    }
    EXPECT_EQ(readServerPort(defaults), c.port) << (c.stored ? c.stored->dump() : "absent");
  }
}

TEST(ServerPortFromText, ReadsABase10IntegerWithOptionalSign) {
  // The text has to be a number from end to end, so one space or letter gives the default 12212.
  // Leading zeros do not mean octal: "070000" is 70000. The smallest value is written as a
  // subtraction because its positive part does not fit a signed 64-bit literal. One above the
  // largest value falls back and does not wrap.
  const struct {
    const char* text;
    std::int64_t port;
  } cases[] = {
      {"8080", 8080},
      {"+8080", 8080},
      {"-5", -5},
      {"0", 0},
      {"070000", 70000},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", -9223372036854775807 - 1},
      {"9223372036854775808", 12212},
      {"", 12212},
      {"+", 12212},
      {"-", 12212},
      {" 80", 12212},
      {"80 ", 12212},
      {"80a", 12212},
      {"0x50", 12212},
      {"8.0", 12212},
      {"--1", 12212},
      {"\xD9\xA8", 12212},  // an Arabic-Indic digit
  };
  // The failing text is printed with the result, since the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(serverPortFromText(c.text), c.port) << c.text;
}

TEST(ReadExposureSettings, AllowedOriginsAndListenAddressByTheRules) {
  struct Case {
    const char* what;
    std::optional<json> origins;
    std::vector<std::string> expected;
  };
  // A value that is not an array gives no origins, while inside an array the unsuitable elements
  // are dropped one by one. In the last row, five elements leave two, with the spaces trimmed and
  // the scheme and host in lower case.
  const Case cases[] = {
      {"absent", std::nullopt, {}},
      {"not an array", json("https://a.example"), {}},
      {"texts normalised, others dropped",
       json::array({" HTTPS://A.Example:8443 ", 1, nullptr, "", "http://b.example"}),
       {"https://a.example:8443", "http://b.example"}},
  };
  for (const auto& c : cases) {
    InMemoryUserDefaults defaults;
    if (c.origins) defaults.setObject(kAllowedOriginsKey, *c.origins);
    EXPECT_EQ(readAllowedOrigins(defaults), c.expected) << c.what;
  }

  const std::pair<std::optional<json>, bool> addresses[] = {
      {std::nullopt, true},     {json("all"), false}, {json("ALL"), false},
      {json("loopback"), true}, {json(1), true},      {json("0.0.0.0"), true},
  };
  for (const auto& [stored, loopback] : addresses) {
    InMemoryUserDefaults defaults;
    if (stored) defaults.setObject(kListenAddressKey, *stored);
    EXPECT_EQ(readLoopbackOnly(defaults), loopback) << (stored ? stored->dump() : "absent");
  }
}

TEST(ReadMaxPages, WholeNumbersOfAtLeastOneElseTheDefault) {
  // Zero and negative limits give the default of 10000 and do not mean "no limit". 12.0 counts as
  // the whole number 12, while 2.5 is neither rounded nor cut.
  const std::pair<std::optional<json>, std::int64_t> cases[] = {
      {std::nullopt, 10000}, {json(50), 50},     {json(1), 1},        {json(0), 10000},
      {json(-3), 10000},     {json(2.5), 10000}, {json("50"), 10000}, {json(12.0), 12},
  };
  for (const auto& [stored, expected] : cases) {
    InMemoryUserDefaults defaults;
    if (stored) defaults.setObject(kMaxPagesKey, *stored);
    EXPECT_EQ(readMaxPages(defaults), expected) << (stored ? stored->dump() : "absent");
  }
}

TEST(AllowedOriginsText, OneOriginPerLineBothWays) {
  // Empty text gives an empty list, not a list with one empty origin; lines of blanks are skipped
  // in the same way.
  EXPECT_EQ(allowedOriginsFromText(""), std::vector<std::string>{});
  EXPECT_EQ(allowedOriginsFromText("\n  \n"), std::vector<std::string>{});
  // The carriage return, the tab and the trailing spaces are trimmed, so text with Windows line
  // ends or indentation reads the same. The host is put in lower case and port 81 is kept.
  EXPECT_EQ(allowedOriginsFromText("https://A.example\r\n\thttp://b.example:81  "),
            (std::vector<std::string>{"https://a.example", "http://b.example:81"}));
  // The line break stands between origins and not after the last one.
  EXPECT_EQ(allowedOriginsText({"https://a.example", "http://b.example"}),
            "https://a.example\nhttp://b.example");
}

}  // namespace
}  // namespace printagent
