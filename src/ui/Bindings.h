// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "viewmodels/Observable.h"

#include <cstdint>
#include <optional>
#include <string>

class QComboBox;
class QLineEdit;
class QWidget;

namespace printagent {

// Two-way bindings between widgets and observable values. The widget shows the value at once
// and follows its changes while the returned subscription lives; the user's edits set the
// value. The value must outlive the widget's signal connections (the window owns both).

/// A text field bound to a text value.
[[nodiscard]] Subscription bindText(QLineEdit* field, Observable<std::string>& value);

/// A number field: empty means none; text that is not a number also reads as none.
[[nodiscard]] Subscription bindNumber(QLineEdit* field, Observable<std::optional<double>>& value);

/// A pop-up bound by selected index; an index outside the items shows no selection.
[[nodiscard]] Subscription bindIndex(QComboBox* popUp, Observable<std::int64_t>& value);

/// A pop-up bound by selected title. A title that is not an item is appended so that it shows;
/// the empty title shows no selection.
[[nodiscard]] Subscription bindTitle(QComboBox* popUp, Observable<std::string>& value);

/// A widget enabled while the value is true.
[[nodiscard]] Subscription bindEnabled(QWidget* widget, Observable<bool>& value);

/// The number as the number fields show it: shortest exact form, "0" for zero.
std::string formatNumber(double number);

/// The number a number field's text stands for, or none.
std::optional<double> parseNumber(const std::string& text);

}  // namespace printagent
