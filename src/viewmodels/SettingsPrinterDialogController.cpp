// SPDX-License-Identifier: Apache-2.0
#include "viewmodels/SettingsPrinterDialogController.h"

#include <algorithm>
#include <utility>

namespace printagent {

namespace {

// A whole number in [least, most], or the default when the field is empty; nothing otherwise.
std::optional<int> wholeNumber(const std::optional<double>& field, int fallback, int least,
                               int most) {
  // The fallback is returned without a range check, so it may lie outside [least, most].
  if (!field) return fallback;
  const double value = *field;
  // The negated range test also rejects NaN, and it has to come before the cast, which is
  // undefined for a double that does not fit an int. The second test rejects fractions: 203.5
  // becomes 203 and differs.
  if (!(value >= least && value <= most) || value != static_cast<int>(value)) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

bool SettingsPrinterDialogController::canAdd() const {
  if (printerType.get().empty() || printerName.get().empty()) return false;
  // Width and height must be both filled or both empty; one alone is not a size.
  if (!raw.get()) return paperWidth.get().has_value() == paperHeight.get().has_value();
  if (!rasterEditable()) return true;
  // Only the presence of a result counts here, so the fallback 0 makes an empty field acceptable,
  // while an entry out of range or with a fraction blocks adding.
  return wholeNumber(rasterDpi.get(), 0, RasterSettings::kMinDpi, RasterSettings::kMaxDpi) &&
         wholeNumber(rasterWidthDots.get(), 0, RasterSettings::kMinWidthDots,
                     RasterSettings::kMaxWidthDots);
}

// Row 0 means no raster language. The upper bound matters as well: enteredPrinter() indexes
// rasterChoices with this row and dereferences the entry once this returns true.
bool SettingsPrinterDialogController::rasterEditable() const {
  const std::int64_t index = rasterLanguage.get();
  return raw.get() && index > 0 && index < static_cast<std::int64_t>(rasterChoices.size());
}

bool SettingsPrinterDialogController::layoutEditable() const {
  return !raw.get();
}

std::string SettingsPrinterDialogController::paperDescription() const {
  if (raw.get() && rasterEditable()) {
    // Row 1 is ESC/POS and row 2 is ZPL, the same numbering that viewDidLoad() stores, so the
    // three places must change together with rasterChoices.
    return rasterLanguage.get() == 1
               ? "Printer will get PDF and images as ESC/POS raster, other bytes unchanged."
               : "Printer will get PDF and images as ZPL graphics, other bytes unchanged.";
  }
  if (raw.get()) return "Printer will get each job's bytes unchanged: no paper size or margins.";
  // Follows the rules of enteredPrinter(): a size needs both numbers, while a single margin is
  // enough to make the margins custom.
  const bool customSize = paperWidth.get() && paperHeight.get();
  const bool customMargins =
      marginTop.get() || marginLeft.get() || marginRight.get() || marginBottom.get();
  if (customSize && customMargins) return "Printer will use custom paper size and margins.";
  if (customSize) return "Printer will use custom paper size with system margins.";
  if (customMargins) return "Printer will use system paper size with custom margins.";
  return "Printer will use system paper size and margins.";
}

std::optional<SettingsPrinterDialogController::SheetPreview>
SettingsPrinterDialogController::sheetPreview() const {
  if (raw.get()) return std::nullopt;
  // Going through enteredPrinter() makes the preview show what would be saved, including blank
  // margins counted as 0 and a lone width ignored.
  const SettingsPrinter entered = enteredPrinter();
  const std::optional<PaperChoice> defaults =
      printerPaper.get() ? printerPaper.get()->defaultPaper : std::nullopt;
  SheetPreview sheet;
  // As the printer's print settings take them: the orientation only with a custom size.
  if (entered.paperSize) {
    sheet.paper = *entered.paperSize;
    sheet.orientation = entered.orientation.value_or(PaperOrientation::portrait);
  } else if (defaults) {
    sheet.paper = defaults->size;
    sheet.defaultPaper = true;
  } else {
    // With neither an entered size nor a known default paper there is no sheet to draw.
    return std::nullopt;
  }
  if (entered.margins) {
    sheet.margins = *entered.margins;
  } else {
    // These are the margins of the default paper even when the size is a custom one; they are zero
    // when the printer reports no default.
    sheet.margins = defaults ? defaults->margins : PaperMargins{};
    sheet.defaultMargins = true;
  }
  return sheet;
}

// Unlike canAdd(), this does not ask for a printer type, but it needs the service from
// setServices() and refuses raw printers.
bool SettingsPrinterDialogController::canPrintTestPage() const {
  return testPrint_ && !raw.get() && !printerName.get().empty() &&
         paperWidth.get().has_value() == paperHeight.get().has_value();
}

// Lists the fields that each computed value depends on. A field newly read by canAdd(),
// sheetPreview() or one of the others has to be added here too, or observers of that value are not
// called when the field changes. Plain fields and unknown keys give an empty list.
std::vector<std::string> SettingsPrinterDialogController::keyPathsForValuesAffectingValueForKey(
    std::string_view key) {
  if (key == "canAdd") {
    return {"paperHeight", "paperWidth",     "printerName", "printerType",
            "raw",         "rasterLanguage", "rasterDpi",   "rasterWidthDots"};
  }
  if (key == "layoutEditable") return {"raw"};
  if (key == "rasterEditable") return {"raw", "rasterLanguage"};
  if (key == "paperDescription") {
    return {"marginBottom", "marginLeft",  "marginRight", "marginTop",
            "paperWidth",   "paperHeight", "raw",         "rasterLanguage"};
  }
  if (key == "sheetPreview") {
    return {"marginBottom", "marginLeft",       "marginRight",  "marginTop", "paperWidth",
            "paperHeight",  "paperOrientation", "printerPaper", "raw"};
  }
  if (key == "canPrintTestPage") return {"paperHeight", "paperWidth", "printerName", "raw"};
  return {};
}

Subscription SettingsPrinterDialogController::observe(std::string_view key,
                                                      std::function<void()> observer) {
  // For a plain field this call does the work and the loop has nothing to add; for a computed key
  // it gives an empty subscription and the loop registers the observer on each dependency. The
  // observer is copied each time, so an action that changes two dependencies calls it twice.
  Subscription subscription = observeValue(key, observer);
  for (const auto& dependency : keyPathsForValuesAffectingValueForKey(key)) {
    subscription += observeValue(dependency, observer);
  }
  return subscription;
}

// Connects a key's text to its field. The names must match those returned by
// keyPathsForValuesAffectingValueForKey(), since an unmatched key silently gives an empty
// subscription.
Subscription SettingsPrinterDialogController::observeValue(std::string_view key,
                                                           std::function<void()> observer) {
  if (key == "marginBottom") return marginBottom.observe(std::move(observer));
  if (key == "marginLeft") return marginLeft.observe(std::move(observer));
  if (key == "marginRight") return marginRight.observe(std::move(observer));
  if (key == "marginTop") return marginTop.observe(std::move(observer));
  if (key == "paperWidth") return paperWidth.observe(std::move(observer));
  if (key == "paperHeight") return paperHeight.observe(std::move(observer));
  if (key == "paperOrientation") return paperOrientation.observe(std::move(observer));
  if (key == "printerName") return printerName.observe(std::move(observer));
  if (key == "printerType") return printerType.observe(std::move(observer));
  if (key == "raw") return raw.observe(std::move(observer));
  if (key == "rasterLanguage") return rasterLanguage.observe(std::move(observer));
  if (key == "rasterDpi") return rasterDpi.observe(std::move(observer));
  if (key == "rasterWidthDots") return rasterWidthDots.observe(std::move(observer));
  if (key == "rasterDither") return rasterDither.observe(std::move(observer));
  if (key == "rasterCut") return rasterCut.observe(std::move(observer));
  if (key == "addButtonTitle") return addButtonTitle.observe(std::move(observer));
  if (key == "windowTitle") return windowTitle.observe(std::move(observer));
  if (key == "printerPaper") return printerPaper.observe(std::move(observer));
  if (key == "testPrintMessage") return testPrintMessage.observe(std::move(observer));
  return {};
}

void SettingsPrinterDialogController::viewDidLoad() {
  // Without a record the dialog adds a new printer, and the fields and titles keep their initial
  // values.
  if (!printer) return;
  // Works on a copy because each set() below calls observers at once, and a change they made to
  // printer would otherwise mix into the fields still to be filled. Those observers can see a
  // half-filled form.
  const SettingsPrinter record = *printer;
  printerType.set(record.type);
  printerName.set(record.name);
  raw.set(record.raw);
  if (record.raw && record.raster) {
    const RasterSettings& raster = *record.raster;
    rasterLanguage.set(raster.language == RasterSettings::Language::escpos ? 1 : 2);
    rasterDpi.set(raster.dpi);
    rasterWidthDots.set(raster.widthDots);
    rasterDither.set(raster.dither);
    rasterCut.set(raster.cut);
  }
  if (record.paperSize) {
    paperWidth.set(record.paperSize->width);
    paperHeight.set(record.paperSize->height);
  }
  if (record.orientation) {
    const auto found =
        std::find(orientationChoices.begin(), orientationChoices.end(), *record.orientation);
    // The field holds a row number, not the orientation itself; an orientation missing from the
    // choices leaves the row as it was.
    if (found != orientationChoices.end()) paperOrientation.set(found - orientationChoices.begin());
  }
  if (record.margins) {
    marginBottom.set(record.margins->bottom);
    marginLeft.set(record.margins->left);
    marginRight.set(record.margins->right);
    marginTop.set(record.margins->top);
  }
  addButtonTitle.set("Save");
  windowTitle.set("Edit Printer");
}

void SettingsPrinterDialogController::setServices(PaperQuery paperQuery, TestPrint testPrint) {
  paperQuery_ = std::move(paperQuery);
  testPrint_ = std::move(testPrint);
  // Assigning the subscription removes the one from an earlier call, so calling this again does
  // not double the lookups.
  printerNameObserver_ = printerName.observe([this] { lookUpPrinterPaper(); });
  // The observer only hears of later changes, so a name that is already filled in needs this first
  // lookup.
  lookUpPrinterPaper();
}

void SettingsPrinterDialogController::lookUpPrinterPaper() {
  const std::string& name = printerName.get();
  // An empty name or a missing query clears the paper, so the choices of the previous printer do
  // not linger.
  printerPaper.set(paperQuery_ && !name.empty() ? paperQuery_(name) : std::nullopt);
}

void SettingsPrinterDialogController::choosePaper(std::size_t index) {
  const auto& paper = printerPaper.get();
  // Guards against an index from a menu built for another printer's list.
  if (!paper || index >= paper->choices.size()) return;
  // Copies the size first: the setters notify observers, and one that replaced printerPaper would
  // leave a reference into the old list dangling. Between the two calls observers see the new
  // width with the old height.
  const PaperSize size = paper->choices[index].size;
  paperWidth.set(size.width);
  paperHeight.set(size.height);
}

void SettingsPrinterDialogController::printTestPageWasPressed() {
  if (!canPrintTestPage()) return;
  const SettingsPrinter entered = enteredPrinter();
  // Set before the call, so that an outcome delivered at once replaces this message and not the
  // other way round.
  testPrintMessage.set("Sending a test page to " + entered.name + "\u2026");
  // The callback may arrive after the dialog is gone. It then finds alive_ expired and does not
  // touch this. The name is captured because the field may have changed by the time the outcome
  // comes.
  testPrint_(entered,
             [alive = std::weak_ptr(alive_), this, name = entered.name](TestPrintOutcome outcome) {
               if (alive.lock()) testPrintMessage.set(describeTestPrint(name, outcome));
             });
}

void SettingsPrinterDialogController::beginSheet(EndSheet endSheet) {
  endSheet_ = std::move(endSheet);
}

SettingsPrinter SettingsPrinterDialogController::enteredPrinter() const {
  SettingsPrinter result;
  result.type = printerType.get();
  result.name = printerName.get();
  // A raw printer returns early, so paper and margins typed before raw was switched on are left
  // out of the record.
  if (raw.get()) {
    result.raw = true;
    if (rasterEditable()) {
      RasterSettings raster;
      raster.language = *rasterChoices[static_cast<std::size_t>(rasterLanguage.get())];
      // An empty field takes the default through the fallback, an invalid one through value_or, so
      // the record gets a usable number in both cases.
      raster.dpi =
          wholeNumber(rasterDpi.get(), raster.dpi, RasterSettings::kMinDpi, RasterSettings::kMaxDpi)
              .value_or(raster.dpi);
      raster.widthDots = wholeNumber(rasterWidthDots.get(), raster.widthDots,
                                     RasterSettings::kMinWidthDots, RasterSettings::kMaxWidthDots)
                             .value_or(raster.widthDots);
      raster.dither = rasterDither.get();
      raster.cut = rasterCut.get();
      result.raster = raster;
    }
    return result;
  }
  if (paperWidth.get() && paperHeight.get()) {
    result.paperSize = PaperSize{*paperWidth.get(), *paperHeight.get()};
    // The orientation is read only along with a complete size; a row outside the choices, such as
    // -1, leaves it unset.
    const std::int64_t index = paperOrientation.get();
    if (index >= 0 && index < static_cast<std::int64_t>(orientationChoices.size())) {
      result.orientation = orientationChoices[static_cast<std::size_t>(index)];
    }
  }
  const std::optional<double> margins[] = {marginTop.get(), marginRight.get(), marginBottom.get(),
                                           marginLeft.get()};
  // One filled margin makes all four custom, with blank ones as 0: top 5 and bottom 7 give
  // 5/0/7/0. The array order is top, right, bottom, left, and the indexes below rely on it.
  if (std::any_of(std::begin(margins), std::end(margins), [](auto& m) { return m.has_value(); })) {
    result.margins = PaperMargins{margins[0].value_or(0), margins[1].value_or(0),
                                  margins[2].value_or(0), margins[3].value_or(0)};
  }
  return result;
}

void SettingsPrinterDialogController::addWasPressed() {
  // Once the sheet has ended, another press must not overwrite printer. canAdd() is not checked
  // here, so the button has to follow it.
  if (!endSheet_) return;
  // Stored before the sheet ends, so the callback already finds the new record in printer.
  printer = enteredPrinter();
  endSheet(1);
}

void SettingsPrinterDialogController::cancelWasPressed() {
  // Ends with 0 and leaves printer as it was.
  endSheet(0);
}

void SettingsPrinterDialogController::endSheet(int response) {
  // Emptying endSheet_ before the call makes the callback run at most once per beginSheet(), and
  // lets it open the next sheet without having its new callback wiped afterwards.
  if (auto end = std::exchange(endSheet_, nullptr)) end(response);
}

}  // namespace printagent
