// SPDX-License-Identifier: Apache-2.0
#include "cli/PrintersCommand.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "cli/CommandSettings.h"
#include "platform/CanonicalText.h"
#include "printing/cups/SystemPrinters.h"
#include "settings/SettingsStore.h"

namespace printagent {

namespace {

// Lists, adds and removes the printers held in the settings file. Listing shows the effective
// settings, including what the administrator supplies, while adding and removing work on the
// file's own list: read it, decode it, change it, encode it and save it whole. The system's
// printers are consulted only after an addition has been saved, and only to warn.
std::string number(double value) {
  char text[32];
  // Without a precision, to_chars writes the shortest text that reads back as the same double, so
  // 210.0 becomes "210". It adds no terminator, hence the string is built up to result.ptr.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// "TYPE<tab>NAME<tab>PAPER<tab>MARGINS", the absent parts as "default", the paper of a raw
// printer as "raw" (or "raster LANGUAGE W dots at D dpi[, dithered][, cut]").
std::string describe(const SettingsPrinter& printer) {
  std::string paper = "default";
  // The order of these tests sets the precedence: a raw printer's paper size is not shown, and
  // raster settings count only when the printer is raw.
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
    // A size without an orientation is shown as portrait, for example "210x297 mm portrait". A
    // stored value that is neither of the two known ones is printed as its number.
    const auto orientation = printer.orientation.value_or(PaperOrientation::portrait);
    paper += orientation == PaperOrientation::portrait ? " portrait"
             : orientation == PaperOrientation::landscape
                 ? " landscape"
                 : " orientation " + std::to_string(static_cast<std::int64_t>(orientation));
  }
  std::string margins = "default";
  if (printer.margins) {
    const auto& m = *printer.margins;
    margins = number(m.top) + "," + number(m.right) + "," + number(m.bottom) + "," +
              number(m.left) + " mm";
  }
  return printer.type + "\t" + printer.name + "\t" + paper + "\t" + margins;
}

int listPrinters(JsonFileUserDefaults& defaults, std::FILE* out, std::FILE* err) {
  // An unreadable file only causes a warning here, since listing writes nothing, and the
  // administrator's settings may still supply printers.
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

int addPrinter(JsonFileUserDefaults& defaults, const SettingsPrinter& printer, std::FILE* err) {
  if (!CommandSettings::readForChange(defaults, err)) return 1;
  // Decoded from the file alone and not from CommandSettings::effective(), which would copy the
  // administrator's printers into the user's file.
  auto printers = decodeStoredPrinters(defaults.objectForKey(kPrintersKey));
  // Of canonically equal types the later record is the one stored.
  printers.push_back(printer);
  if (!CommandSettings::save(defaults, kPrintersKey, encodeStoredPrinters(printers), err)) return 1;

  // The printer is already stored at this point, so neither warning below changes the exit status
  // of 0. An empty optional means CUPS could not be asked, which differs from a list without the
  // printer.
  const auto names = SystemPrinters::names();
  if (!names) {
    std::fprintf(err,
                 "print-agent: warning: the CUPS server cannot be reached to check \"%s\"; "
                 "stored anyway\n",
                 printer.name.c_str());
  } else if (std::find(names->begin(), names->end(), printer.name) == names->end()) {
    std::fprintf(err,
                 "print-agent: warning: CUPS lists no printer \"%s\"; stored anyway, but the "
                 "agent refuses jobs of type \"%s\" until CUPS lists it (see print-agent "
                 "system-printers)\n",
                 printer.name.c_str(), printer.type.c_str());
  }
  return 0;
}

int removePrinter(JsonFileUserDefaults& defaults, const std::string& type, std::FILE* err) {
  if (!CommandSettings::readForChange(defaults, err)) return 1;
  auto printers = decodeStoredPrinters(defaults.objectForKey(kPrintersKey));
  // Compared with canonicallyEqual() rather than ==, and every matching record is taken out, not
  // just the first.
  const auto removed = std::erase_if(printers, [&](const SettingsPrinter& printer) {
    return canonicallyEqual(printer.type, type);
  });
  // Nothing matched, so the command fails without writing the file.
  if (removed == 0) {
    std::fprintf(err, "print-agent: no printer of type \"%s\" is configured\n", type.c_str());
    return 1;
  }
  return CommandSettings::save(defaults, kPrintersKey, encodeStoredPrinters(printers), err) ? 0 : 1;
}

}  // namespace

int PrintersCommand::run(const CommandLine& options, std::FILE* out, std::FILE* err) {
  using Command = CommandLine::Command;
  JsonFileUserDefaults defaults = CommandSettings::open(options);
  switch (options.command) {
    case Command::printersList:
      return listPrinters(defaults, out, err);
    case Command::printersAdd:
      return addPrinter(defaults, options.printer, err);
    case Command::printersRemove:
      return removePrinter(defaults, options.printer.type, err);
    default:
      // Reached only for a command that is not one of the three for printers; no settings are
      // changed.
      return 2;
  }
}

}  // namespace printagent
