// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/PrintersAddCommand.h"

#include <algorithm>
#include <string>

#include "cli/CommandSettings.h"
#include "cli/OptionValues.h"
#include "printing/cups/SystemPrinters.h"
#include "settings/SettingsStore.h"

namespace printagent {

// Builds one printer record from the command line and stores it in the settings' printer list. The
// options registered by declare() fill printer_ directly; check() then refuses combinations that
// do not fit together and completes the record, and run() appends it to the stored list and saves
// that. run() relies on check() having gone first, since the required fields, the raw flag of a
// raster printer and the default orientation are settled there. CUPS is asked for its printers
// only after saving, and its answer leads to warnings, not to failure.
std::vector<std::string_view> PrintersAddCommand::synopsis() const {
  return {
      "printers add --type TYPE --printer NAME [--paper WxH]\n"
      "[--landscape|--portrait] [--margins T,R,B,L] [--settings FILE]",
      "printers add --type TYPE --printer NAME --raw [--settings FILE]",
      "printers add --type TYPE --printer NAME --raster escpos|zpl\n"
      "[--dpi N] [--width-dots N] [--dither] [--cut] [--settings FILE]",
  };
}

std::string_view PrintersAddCommand::description() const {
  return "configure the CUPS queue NAME for jobs of TYPE (replacing the\n"
         "printer of that type); paper size and margins in millimetres;\n"
         "--raw: a label or receipt printer (ZPL, ESC/POS) that gets each\n"
         "job's bytes unchanged, without paper size or margins;\n"
         "--raster: a raw receipt (escpos) or label (zpl) printer without\n"
         "a driver that gets PDF and image documents as a 1-bit picture,\n"
         "--width-dots wide (default 576) at --dpi (default 203),\n"
         "--dither: Floyd-Steinberg instead of a threshold, --cut: cut\n"
         "the paper after each job (escpos); other bytes go unchanged";
}

// Creates the raster settings with their defaults on first use, so --dpi, --width-dots, --dither,
// --cut and --raster can come in any order without one resetting another.
RasterSettings& PrintersAddCommand::raster() {
  if (!printer_.raster) printer_.raster = RasterSettings{};
  return *printer_.raster;
}

void PrintersAddCommand::declare(ArgumentParser& parser) {
  using Result = ArgumentParser::Result;
  parser.value("--type", ArgumentParser::store(printer_.type));
  parser.value("--printer", ArgumentParser::store(printer_.name));
  parser.value("--paper", ArgumentParser::convert(printer_.paperSize, OptionValues::paper,
                                                  "WIDTHxHEIGHT in millimetres, both above 0"));
  parser.value(
      "--margins",
      ArgumentParser::convert(printer_.margins, OptionValues::margins,
                              "four margins TOP,RIGHT,BOTTOM,LEFT in millimetres, each 0 or more"));
  const auto orientation = [this](PaperOrientation wanted) -> ArgumentParser::FlagAction {
    // Captures `wanted` by value because the action runs during parsing, after orientation() has
    // returned. Repeating the same flag is accepted; the opposite one is an error.
    return [this, wanted]() -> Result {
      if (orientationGiven_ && printer_.orientation != wanted)
        return "--landscape and --portrait exclude each other";
      printer_.orientation = wanted;
      orientationGiven_ = true;
      return std::nullopt;
    };
  };
  parser.flag("--landscape", orientation(PaperOrientation::landscape));
  parser.flag("--portrait", orientation(PaperOrientation::portrait));
  parser.flag("--raw", ArgumentParser::set(printer_.raw));

  parser.value("--raster", [this](std::string_view name, const std::string& value) -> Result {
    const auto language = RasterSettings::languageNamed(value);
    if (!language) return ArgumentParser::unusable(name, "escpos or zpl", value);
    raster().language = *language;
    // Needed beside printer_.raster, which --dpi or --cut alone also fills; only this flag tells
    // check() that a language was chosen.
    rasterGiven_ = true;
    return std::nullopt;
  });
  // One range check serves both numeric options; the member pointer selects the RasterSettings
  // field to write. The bounds and the pointer are copied into the returned action, which outlives
  // this call.
  const auto dots = [this](int least, int most, int RasterSettings::*field) {
    return [this, least, most, field](std::string_view name, const std::string& value) -> Result {
      const auto count = OptionValues::count(value);
      // The range is tested on the count as parsed, before the cast to int, so a huge number is
      // refused rather than cut down to a wrong value.
      if (!count || *count < least || *count > most) {
        return ArgumentParser::unusable(
            name, "a whole number from " + std::to_string(least) + " to " + std::to_string(most),
            value);
      }
      raster().*field = static_cast<int>(*count);
      return std::nullopt;
    };
  };
  parser.value("--dpi",
               dots(RasterSettings::kMinDpi, RasterSettings::kMaxDpi, &RasterSettings::dpi));
  parser.value("--width-dots", dots(RasterSettings::kMinWidthDots, RasterSettings::kMaxWidthDots,
                                    &RasterSettings::widthDots));
  parser.flag("--dither", [this]() -> Result {
    raster().dither = true;
    return std::nullopt;
  });
  parser.flag("--cut", [this]() -> Result {
    raster().cut = true;
    return std::nullopt;
  });
}

ArgumentParser::Result PrintersAddCommand::check() {
  if (printer_.type.empty()) return "--type is required";
  if (printer_.name.empty()) return "--printer is required";
  // Raster settings make a raw printer; they need the language.
  if (printer_.raster && !rasterGiven_)
    return "--dpi, --width-dots, --dither and --cut need --raster escpos|zpl";
  // Has to come before the next test, so that --raster falls under the same exclusions as --raw:
  // --raster zpl with --paper is refused.
  if (printer_.raster) printer_.raw = true;
  if (printer_.raw && (printer_.paperSize || printer_.margins || orientationGiven_)) {
    return std::string(rasterGiven_ ? "--raster" : "--raw") +
           " excludes --paper, --margins, --landscape and --portrait";
  }
  // Tests the flag rather than the orientation itself, so only an orientation the user typed needs
  // a paper size.
  if (orientationGiven_ && !printer_.paperSize) return "--landscape and --portrait need --paper";
  // A paper size always carries an orientation, as the printer dialog stores it.
  if (printer_.paperSize && !printer_.orientation)
    printer_.orientation = PaperOrientation::portrait;
  return std::nullopt;
}

int PrintersAddCommand::run(std::FILE*, std::FILE* err) {
  JsonFileUserDefaults defaults = CommandSettings::open(settingsFile());
  if (!CommandSettings::readForChange(defaults, err)) return 1;
  // The whole list is stored under one key, so the existing printers are decoded first and written
  // back together with the new one.
  auto printers = decodeStoredPrinters(defaults.objectForKey(kPrintersKey));
  // Of canonically equal types the later record is the one stored.
  printers.push_back(printer_);
  // Saving comes before the CUPS lookup, so a printer can be configured while the server is down
  // or before its queue exists.
  if (!CommandSettings::save(defaults, kPrintersKey, encodeStoredPrinters(printers), err)) return 1;

  // An absent result means CUPS could not be reached, while an empty list is a real answer: then
  // the name is not found and the second warning is printed.
  const auto names = SystemPrinters::names();
  if (!names) {
    std::fprintf(err,
                 "print-agent: warning: the CUPS server cannot be reached to check \"%s\"; "
                 "stored anyway\n",
                 printer_.name.c_str());
  } else if (std::find(names->begin(), names->end(), printer_.name) == names->end()) {
    std::fprintf(err,
                 "print-agent: warning: CUPS lists no printer \"%s\"; stored anyway, but the "
                 "agent refuses jobs of type \"%s\" until CUPS lists it (see print-agent "
                 "system-printers)\n",
                 printer_.name.c_str(), printer_.type.c_str());
  }
  // Both warnings still end in 0, because the printer has been stored by then; 1 is kept for
  // settings that could not be read or saved.
  return 0;
}

}  // namespace printagent
