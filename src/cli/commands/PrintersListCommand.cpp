// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/PrintersListCommand.h"

#include <charconv>
#include <string>

#include "cli/CommandSettings.h"
#include "settings/SettingsStore.h"

namespace printagent {

namespace {

// Prints the stored printers as text: run() loads the settings, decodes the effective value under
// kPrintersKey and writes one describe() line for each record. describe() works out the paper and
// margins columns independently, with number() rendering the millimetre values. A settings file
// that fails to load costs only a warning, so the exit status stays 0.
std::string number(double value) {
  char text[32];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // whatever the locale: 210.0 becomes "210" and 4.5 stays "4.5". It adds no terminator, so
  // result.ptr marks the end.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// "TYPE<tab>NAME<tab>PAPER<tab>MARGINS", the absent parts as "default", the paper of a raw
// printer as "raw" (or "raster LANGUAGE W dots at D dpi[, dithered][, cut]").
std::string describe(const SettingsPrinter& printer) {
  std::string paper = "default";
  // Tested before plain raw, because a raster printer is raw too and would otherwise show as
  // "raw".
  if (printer.raw && printer.raster) {
    const RasterSettings& raster = *printer.raster;
    paper = "raster " + std::string(RasterSettings::languageName(raster.language)) + " " +
            std::to_string(raster.widthDots) + " dots at " + std::to_string(raster.dpi) + " dpi";
    if (raster.dither) paper += ", dithered";
    if (raster.cut) paper += ", cut";
  } else if (printer.raw) {
    paper = "raw";
  } else if (printer.paperSize) {
    paper = number(printer.paperSize->width) + "x" + number(printer.paperSize->height) + " mm";
    // A paper size stored without an orientation counts as portrait; a value outside the two known
    // ones is shown as its number rather than hidden.
    const auto orientation = printer.orientation.value_or(PaperOrientation::portrait);
    paper += orientation == PaperOrientation::portrait ? " portrait"
             : orientation == PaperOrientation::landscape
                 ? " landscape"
                 : " orientation " + std::to_string(static_cast<std::int64_t>(orientation));
  }
  std::string margins = "default";
  if (printer.margins) {
    const auto& m = *printer.margins;
    // Clockwise from the top: margins of 1, 2, 3 and 4 read "1,2,3,4 mm" for top, right, bottom
    // and left.
    margins = number(m.top) + "," + number(m.right) + "," + number(m.bottom) + "," +
              number(m.left) + " mm";
  }
  return printer.type + "\t" + printer.name + "\t" + paper + "\t" + margins;
}

}  // namespace

std::vector<std::string_view> PrintersListCommand::synopsis() const {
  return {"printers list [--settings FILE]"};
}

std::string_view PrintersListCommand::description() const {
  return "the configured printers: type, CUPS queue, paper (\"raw\" for a raw\n"
         "printer), margins";
}

int PrintersListCommand::run(std::FILE* out, std::FILE* err) {
  JsonFileUserDefaults defaults = CommandSettings::open(settingsFile());
  if (!defaults.reload())
    std::fprintf(err,
                 "print-agent: warning: the settings file %s is unreadable or not a JSON "
                 "object; it holds no printers\n",
                 defaults.path().c_str());
  for (const auto& printer :
       decodeStoredPrinters(CommandSettings::effective(defaults).objectForKey(kPrintersKey)))
    std::fprintf(out, "%s\n", describe(printer).c_str());
  return 0;
}

}  // namespace printagent
