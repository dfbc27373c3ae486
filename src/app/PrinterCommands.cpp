/*
 * Carries out the printer and access commands against the settings file and the CUPS server, and
 * returns the exit status. A command that changes settings first reloads the file and gives up if
 * that fails, then edits what it decoded and stores it again. A command that only shows settings
 * warns about an unreadable file and goes on. Listings go to `out` and errors and warnings to
 * `err`, so a listing can be piped. The status is 0 on success, 1 when the command could not be
 * done and 2 for a command not handled here.
 */
#include "app/PrinterCommands.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "platform/CanonicalText.h"
#include "printing/SystemPrinters.h"
#include "settings/JsonFileUserDefaults.h"
#include "settings/SettingsStore.h"

namespace printagent {

namespace {

// Gives the shortest text that reads back as the same double, with a point whatever the locale:
// 210.0 becomes "210" and 62.5 stays "62.5". That form needs at most 24 characters, so the buffer
// cannot run out.
std::string number(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// "TYPE<tab>NAME<tab>PAPER<tab>MARGINS", the absent parts as "default".
std::string describe(const SettingsPrinter& printer) {
  std::string paper = "default";
  if (printer.paperSize) {
    paper = number(printer.paperSize->width) + "x" + number(printer.paperSize->height) + " mm";
    // A paper size stored without an orientation is shown as portrait. A value that is neither
    // portrait nor landscape is shown as its number, so the listing does not hide it.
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

// The settings file read for a change; nothing (with the reason on `err`) when it exists but
// is unreadable or not a JSON object, so that a save cannot replace what it holds.
bool readableForChange(JsonFileUserDefaults& defaults, std::FILE* err) {
  // Each changing command calls this before it decodes anything, so its edit starts from what the
  // file holds now.
  if (defaults.reload()) return true;
  std::fprintf(err,
               "print-agent: cannot read the settings file %s (unreadable or not a JSON "
               "object); it was not changed\n",
               defaults.path().c_str());
  return false;
}

// Replaces the whole list under the key, so callers pass every record that is to remain, not just
// the changed one.
bool savePrinters(JsonFileUserDefaults& defaults, const std::vector<SettingsPrinter>& printers,
                  std::FILE* err) {
  if (defaults.setObject(kPrintersKey, encodeStoredPrinters(printers))) return true;
  std::fprintf(err, "print-agent: could not save the settings file %s\n", defaults.path().c_str());
  return false;
}

int listPrinters(JsonFileUserDefaults& defaults, std::FILE* out, std::FILE* err) {
  // Listing writes nothing back, so an unreadable file costs only a warning here and the status
  // stays 0.
  if (!defaults.reload())
    std::fprintf(err,
                 "print-agent: warning: the settings file %s is unreadable or not a JSON "
                 "object; it holds no printers\n",
                 defaults.path().c_str());
  for (const auto& printer : decodeStoredPrinters(defaults.objectForKey(kPrintersKey)))
    std::fprintf(out, "%s\n", describe(printer).c_str());
  return 0;
}

int addPrinter(JsonFileUserDefaults& defaults, const SettingsPrinter& printer, std::FILE* err) {
  if (!readableForChange(defaults, err)) return 1;
  auto printers = decodeStoredPrinters(defaults.objectForKey(kPrintersKey));
  // Of canonically equal types the later record is the one stored.
  printers.push_back(printer);
  // Stored before CUPS is asked: a server that is down or a printer it does not list leads to a
  // warning, and the command still succeeds.
  if (!savePrinters(defaults, printers, err)) return 1;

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
  if (!readableForChange(defaults, err)) return 1;
  auto printers = decodeStoredPrinters(defaults.objectForKey(kPrintersKey));
  // Types are compared by canonical equality rather than byte by byte, so a different but
  // equivalent spelling of the type still finds its record.
  const auto removed = std::erase_if(printers, [&](const SettingsPrinter& printer) {
    return canonicallyEqual(printer.type, type);
  });
  // Leaves before saving, so a type that matches nothing does not cause the file to be written.
  if (removed == 0) {
    std::fprintf(err, "print-agent: no printer of type \"%s\" is configured\n", type.c_str());
    return 1;
  }
  return savePrinters(defaults, printers, err) ? 0 : 1;
}

// Shows the listening address and the allowed web sites, or stores the changes asked for.
int access(JsonFileUserDefaults& defaults, const CommandLine& options, std::FILE* out,
           std::FILE* err) {
  // With neither option given the command only shows the settings. The test is for presence, not
  // value, so a `loopbackOnly` of false still counts as a change.
  if (!options.loopbackOnly && !options.allowedOrigins) {
    if (!defaults.reload())
      std::fprintf(err, "print-agent: warning: the settings file %s is unreadable\n",
                   defaults.path().c_str());
    const auto origins = readAllowedOrigins(defaults);
    std::fprintf(out, "Listening on: %s\n",
                 readLoopbackOnly(defaults) ? "this computer only (127.0.0.1, ::1)"
                                            : "all network interfaces");
    // An empty list means that no site is excluded, so "all" stands on this line and the loop
    // below prints nothing; otherwise the sites follow, one to a line.
    std::fprintf(out, "Web sites that may print: %s\n", origins.empty() ? "all" : "");
    for (const auto& origin : origins) std::fprintf(out, "  %s\n", origin.c_str());
    return 0;
  }
  if (!readableForChange(defaults, err)) return 1;
  bool saved = true;
  if (options.loopbackOnly) {
    saved = defaults.setObject(kListenAddressKey,
                               *options.loopbackOnly ? kListenAddressLoopback : kListenAddressAll);
  }
  // The origins are stored only if the listen address, when given, was stored first; one failure
  // is enough for the error below.
  if (saved && options.allowedOrigins) {
    saved = defaults.setObject(kAllowedOriginsKey, nlohmann::json(*options.allowedOrigins));
  }
  if (!saved) {
    std::fprintf(err, "print-agent: could not save the settings file %s\n",
                 defaults.path().c_str());
    return 1;
  }
  return 0;
}

int listSystemPrinters(std::FILE* out, std::FILE* err) {
  // No value means CUPS did not answer, which is a failure. An empty list is a valid answer:
  // nothing is printed and the status is 0.
  const auto names = SystemPrinters::names();
  if (!names) {
    std::fputs("print-agent: the CUPS server cannot be reached\n", err);
    return 1;
  }
  for (const auto& name : *names) std::fprintf(out, "%s\n", name.c_str());
  return 0;
}

}  // namespace

int PrinterCommands::run(const CommandLine& options, std::FILE* out, std::FILE* err) {
  using Command = CommandLine::Command;
  // Handled before the settings are opened, since this command asks only CUPS and needs no
  // settings file.
  if (options.command == Command::systemPrinters) return listSystemPrinters(out, err);
  JsonFileUserDefaults defaults(options.settingsFile.value_or(JsonFileUserDefaults::defaultPath()));
  switch (options.command) {
    case Command::printersList:
      return listPrinters(defaults, out, err);
    case Command::printersAdd:
      return addPrinter(defaults, options.printer, err);
    case Command::printersRemove:
      return removePrinter(defaults, options.printer.type, err);
    case Command::access:
      return access(defaults, options, out, err);
    default:
      return 2;
  }
}

}  // namespace printagent
