// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "settings/SettingsPrinter.h"
#include "viewmodels/Observable.h"
#include "viewmodels/PrinterSummary.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace printagent {

/// View model of the printer dialog, which adds a configured printer or edits one. It is shown
/// as a sheet; Add builds a SettingsPrinter into `printer` and ends the sheet with 1, Cancel
/// ends it with 0. It touches neither the list nor the stored settings. Main thread only.
class SettingsPrinterDialogController {
 public:
  /// Ends the sheet that shows the dialog with a response.
  using EndSheet = std::function<void(int response)>;
  /// What a system printer says about paper, or nothing when it cannot be asked.
  using PaperQuery = std::function<std::optional<PrinterPaper>(const std::string& printerName)>;
  /// Prints a printer's test page; `done` gets the outcome, on the main thread.
  using TestPrint =
      std::function<void(const SettingsPrinter&, std::function<void(TestPrintOutcome)> done)>;

  /// The sheet the entries would print on, in millimetres, and where its parts come from.
  struct SheetPreview {
    PaperSize paper;
    PaperOrientation orientation = PaperOrientation::portrait;
    PaperMargins margins;
    bool defaultPaper = false;
    bool defaultMargins = false;
    friend bool operator==(const SheetPreview&, const SheetPreview&) = default;
  };

  /// The raster language control's choices: none (a plain raw printer), ESC/POS, ZPL.
  static constexpr std::array<std::optional<RasterSettings::Language>, 3> rasterChoices = {
      std::nullopt, RasterSettings::Language::escpos, RasterSettings::Language::zpl};

  /// The orientation control's choices: index 0 landscape, index 1 portrait.
  static constexpr std::array<PaperOrientation, 2> orientationChoices = {
      PaperOrientation::landscape, PaperOrientation::portrait};

  SettingsPrinterDialogController() = default;
  SettingsPrinterDialogController(const SettingsPrinterDialogController&) = delete;
  SettingsPrinterDialogController& operator=(const SettingsPrinterDialogController&) = delete;

  /// In edit mode the record to edit, set by the opener before viewDidLoad; after Add the result.
  std::optional<SettingsPrinter> printer;

  // Observable values, in millimetres where lengths; none means the field is empty.
  Observable<std::optional<double>> marginBottom;
  Observable<std::optional<double>> marginLeft;
  Observable<std::optional<double>> marginRight;
  Observable<std::optional<double>> marginTop;
  Observable<std::optional<double>> paperWidth;
  Observable<std::optional<double>> paperHeight;
  /// Index into orientationChoices.
  Observable<std::int64_t> paperOrientation{0};
  Observable<std::string> printerName;
  Observable<std::string> printerType;
  /// The "Raw" check box: the printer gets each job's bytes unchanged (ZPL, ESC/POS).
  Observable<bool> raw{false};
  /// A raw printer's raster language: index into rasterChoices (0: none, bytes unchanged).
  Observable<std::int64_t> rasterLanguage{0};
  /// Its resolution and printable width in dots; empty: 203 dpi, 576 dots.
  Observable<std::optional<double>> rasterDpi;
  Observable<std::optional<double>> rasterWidthDots;
  Observable<bool> rasterDither{false};
  Observable<bool> rasterCut{false};
  /// The Add button's title: none keeps the dialog layout's own title; "Save" in edit mode.
  Observable<std::optional<std::string>> addButtonTitle;
  /// The window's title: "Add Printer", or "Edit Printer" in edit mode.
  Observable<std::string> windowTitle{"Add Printer"};
  /// What the chosen system printer says about paper; none while unknown.
  Observable<std::optional<PrinterPaper>> printerPaper;
  /// What the last test print came to; none before the first.
  Observable<std::optional<std::string>> testPrintMessage;

  /// True when type and printer name are not empty and width and height are both given or both
  /// empty (or the printer is raw: the size does not count then; its raster resolution and
  /// width, when given, must be whole numbers in their ranges).
  bool canAdd() const;

  /// Whether the raster fields apply: for a raw printer; its resolution, width, dither and
  /// cut only with a raster language.
  bool rasterEditable() const;

  /// Whether the paper size, orientation and margin fields apply: not for a raw printer.
  bool layoutEditable() const;

  /// Which of paper size and margins are custom, as a sentence for the dialog.
  std::string paperDescription() const;

  /// The sheet as a job would print with the entries: the custom size in the chosen
  /// orientation, else the printer's default paper upright; the custom margins (the empty ones
  /// 0), else the printer's default margins (0 while unknown). None with neither a custom size
  /// nor a known default paper, and none for a raw printer (nothing is laid out).
  std::optional<SheetPreview> sheetPreview() const;

  /// True when a printer is chosen, width and height are both given or both empty, and a test
  /// print can be made (setServices gave one). Never for a raw printer, which would take the
  /// test page's PDF bytes as commands.
  bool canPrintTestPage() const;

  /// The record Add would build from the entries now; a raw one carries no paper size,
  /// orientation or margins.
  SettingsPrinter enteredPrinter() const;

  /// The values a derived value ("canAdd", "layoutEditable", "rasterEditable", "paperDescription",
  /// "sheetPreview", "canPrintTestPage") is recomputed from; empty for any other key.
  static std::vector<std::string> keyPathsForValuesAffectingValueForKey(std::string_view key);

  /// Observes a value or a derived value by its key ("printerType", "canAdd", ...): the
  /// observer runs after each change of the value or of anything it depends on.
  [[nodiscard]] Subscription observe(std::string_view key, std::function<void()> observer);

  /// Loads `printer`, when set, into the values (raw included), retitles the Add button "Save" and
  /// the window "Edit Printer".
  void viewDidLoad();

  /// Given by the window that shows the dialog; either may be empty. `printerPaper` follows the
  /// chosen printer from now on.
  void setServices(PaperQuery paperQuery, TestPrint testPrint);

  /// Puts the size at `index` of the printer's sizes into width and height.
  void choosePaper(std::size_t index);

  /// Prints the test page with the entries as they stand; testPrintMessage says how it went.
  void printTestPageWasPressed();

  /// Called by the presenter when the dialog is shown as a sheet. Add and Cancel do nothing
  /// until then; the sheet ends at most once.
  void beginSheet(EndSheet endSheet);

  /// Builds `printer` from the values and ends the sheet with 1. A complete paper size carries
  /// the chosen orientation (none for an index outside orientationChoices); any margin given
  /// makes all four margins custom, the empty ones 0; a raw printer has neither. No check on
  /// `canAdd` or on ranges.
  void addWasPressed();

  /// Ends the sheet with 0; `printer` is left as it was.
  void cancelWasPressed();

 private:
  Subscription observeValue(std::string_view key, std::function<void()> observer);
  void endSheet(int response);
  void lookUpPrinterPaper();

  EndSheet endSheet_;
  PaperQuery paperQuery_;
  TestPrint testPrint_;
  Subscription printerNameObserver_;
  /// Lets a test print's completion find out whether the dialog still lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace printagent
