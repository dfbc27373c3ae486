// SPDX-License-Identifier: Apache-2.0
#include "ui/Bindings.h"

#include <QComboBox>
#include <QDoubleValidator>
#include <QLineEdit>
#include <QLocale>

namespace printagent {

namespace {

// Ties Qt widgets to observable values. Each binder has a show function that copies the value into
// the widget; it runs once before any change signal is connected, so the first display writes
// nothing back, and is then registered as the observer. The signal connections belong to the
// widget, so dropping a subscription stops only the direction from value to widget.
QString toQString(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

Subscription bindText(QLineEdit* field, Observable<std::string>& value) {
  auto show = [field, &value] {
    const QString text = toQString(value.get());
    if (field->text() != text) field->setText(text);  // keeps the cursor while typing
  };
  show();
  QObject::connect(field, &QLineEdit::textChanged, field,
                   [&value](const QString& text) { value.set(text.toStdString()); });
  return value.observe(show);
}

// QString::number ignores the user's locale, so the decimal separator is a point and parseNumber
// reads the text back.
std::string formatNumber(double number) {
  return QString::number(number, 'g', QLocale::FloatingPointShortest).toStdString();
}

std::optional<double> parseNumber(const std::string& text) {
  const QString trimmed = toQString(text).trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  bool ok = false;
  const double number = QLocale::c().toDouble(trimmed, &ok);
  if (!ok) return std::nullopt;
  return number;
}

Subscription bindNumber(QLineEdit* field, Observable<std::optional<double>>& value) {
  // The field owns the validator, whose C locale matches the one parseNumber uses.
  auto* validator = new QDoubleValidator(field);
  validator->setLocale(QLocale::c());
  validator->setNotation(QDoubleValidator::StandardNotation);
  field->setValidator(validator);
  auto show = [field, &value] {
    // A field that already reads as the value ("5." for 5) is left as typed.
    if (parseNumber(field->text().toStdString()) == value.get()) return;
    field->setText(value.get() ? toQString(formatNumber(*value.get())) : QString());
  };
  show();
  // An unfinished "-" passes the validator and is set as none; show then leaves it in the field,
  // because it reads as none too.
  QObject::connect(field, &QLineEdit::textChanged, field,
                   [&value](const QString& text) { value.set(parseNumber(text.toStdString())); });
  return value.observe(show);
}

Subscription bindIndex(QComboBox* popUp, Observable<std::int64_t>& value) {
  auto show = [popUp, &value] {
    const std::int64_t index = value.get();
    // The range is checked in 64 bits before the cast, so a huge index cannot wrap round to an
    // item. With three items, 3 gives -1.
    popUp->setCurrentIndex(index >= 0 && index < popUp->count() ? static_cast<int>(index) : -1);
  };
  show();
  QObject::connect(popUp, &QComboBox::currentIndexChanged, popUp, [&value](int index) {
    // Showing no selection reports -1, which is not written back, so an index outside the items
    // stays in the value.
    if (index >= 0) value.set(index);
  });
  return value.observe(show);
}

Subscription bindTitle(QComboBox* popUp, Observable<std::string>& value) {
  auto show = [popUp, &value] {
    const QString title = toQString(value.get());
    int index =
        title.isEmpty() ? -1 : popUp->findText(title, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // The empty title is kept out here, or it would be appended as a blank item.
    if (index < 0 && !title.isEmpty()) {
      popUp->addItem(title);
      index = popUp->count() - 1;
    }
    if (popUp->currentIndex() != index) popUp->setCurrentIndex(index);
  };
  show();
  QObject::connect(popUp, &QComboBox::currentIndexChanged, popUp, [popUp, &value](int index) {
    // Clearing the pop-up's items also reports -1; ignoring it keeps the title held by the value.
    if (index >= 0) value.set(popUp->itemText(index).toStdString());
  });
  return value.observe(show);
}

Subscription bindEnabled(QWidget* widget, Observable<bool>& value) {
  auto show = [widget, &value] { widget->setEnabled(value.get()); };
  show();
  return value.observe(show);
}

}  // namespace printagent
