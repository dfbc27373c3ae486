// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "settings/SettingsPrinter.h"
#include "viewmodels/Observable.h"

#include <array>
#include <cstdint>
#include <functional>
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
  /// The Add button's title: none keeps the dialog layout's own title; "Save" in edit mode.
  Observable<std::optional<std::string>> addButtonTitle;

  /// True when type and printer name are not empty and width and height are both given or both
  /// empty.
  bool canAdd() const;

  /// Which of paper size and margins are custom, as a sentence for the dialog.
  std::string paperDescription() const;

  /// The values a derived value ("canAdd", "paperDescription") is recomputed from; empty for
  /// any other key.
  static std::vector<std::string> keyPathsForValuesAffectingValueForKey(std::string_view key);

  /// Observes a value or a derived value by its key ("printerType", "canAdd", ...): the
  /// observer runs after each change of the value or of anything it depends on.
  [[nodiscard]] Subscription observe(std::string_view key, std::function<void()> observer);

  /// Loads `printer`, when set, into the values and retitles the Add button "Save".
  void viewDidLoad();

  /// Called by the presenter when the dialog is shown as a sheet. Add and Cancel do nothing
  /// until then; the sheet ends at most once.
  void beginSheet(EndSheet endSheet);

  /// Builds `printer` from the values and ends the sheet with 1. A complete paper size carries
  /// the chosen orientation (none for an index outside orientationChoices); any margin given
  /// makes all four margins custom, the empty ones 0. No check on `canAdd` or on ranges.
  void addWasPressed();

  /// Ends the sheet with 0; `printer` is left as it was.
  void cancelWasPressed();

 private:
  Subscription observeValue(std::string_view key, std::function<void()> observer);
  void endSheet(int response);

  EndSheet endSheet_;
};

}  // namespace printagent
